#!/usr/bin/env python3
"""Summarises presetlevels output: per category, the presets whose held chord (any rate,
any render) peaks above 0 and above -1 dBFS, those whose single notes peak above -1 dBFS,
the loudest chord and note, and the quietest held level of a sustaining preset.

    summarise.py run1.tsv run2.tsv ...
"""
import collections
import sys

peak = collections.defaultdict(lambda: -999.0)
rms = collections.defaultdict(lambda: 999.0)
sustains = {}
for path in sys.argv[1:]:
    for line in open(path):
        fields = line.rstrip("\n").split("\t")
        if len(fields) < 7:
            continue
        category, name, _rate, take, p, q, s = fields[:7]
        kind = "chord" if take.startswith("chord") else "note"
        peak[(category, name, kind)] = max(peak[(category, name, kind)], float(p))
        if kind == "chord":
            rms[(category, name)] = min(rms[(category, name)], float(q))
        sustains[(category, name)] = s == "sustains"

categories = ["Pads", "Lead", "Drone", "Sequence", "Bass", "Pluck", "Keys", "FX", "Percussion"]
print("category    n  chord>0  chord>-1  note>-1  loudest chord (dBFS)         loudest note (dBFS)        quietest sustain (dBFS RMS)")
totals = collections.Counter()
for category in categories:
    names = sorted({n for (c, n) in sustains if c == category})
    if not names:
        continue
    chords = [(peak[(category, n, "chord")], n) for n in names]
    notes = [(peak[(category, n, "note")], n) for n in names if (category, n, "note") in peak]
    held = [(rms[(category, n)], n) for n in names if sustains[(category, n)]]
    over0 = sum(p > 0 for p, _ in chords)
    over1 = sum(p > -1 for p, _ in chords)
    notesOver1 = sum(p > -1 for p, _ in notes)
    totals.update(n=len(names), over0=over0, over1=over1, notes=notesOver1)
    loud = max(chords)
    loudNote = max(notes) if notes else (float("nan"), "-")
    quiet = min(held) if held else (float("nan"), "-")
    print(f"{category:10s}{len(names):3d} {over0:8d} {over1:9d} {notesOver1:8d}  {loud[0]:+6.2f} {loud[1]:21s} "
          f"{loudNote[0]:+6.2f} {loudNote[1]:19s} {quiet[0]:+7.2f} {quiet[1]}")
print(f"total     {totals['n']:3d} {totals['over0']:8d} {totals['over1']:9d} {totals['notes']:8d}")
worst = sorted(((p, c, n) for (c, n, k), p in peak.items() if k == "chord"), reverse=True)[:8]
print("loudest chords:", ", ".join(f"{c}/{n} {p:+.1f}" for p, c, n in worst))
