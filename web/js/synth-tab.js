// The Synth tab: oscillators, sub oscillator, noise, performance, filters, envelopes and LFOs.
// (The oscillators' wavetable dropdowns and displays are bound by wavetables.js.)
import { bindDropdown, bindKnob, bindLfoFreeRun, bindLfoSync, formatters as f } from "./controls.js";

/** The normalised value of a plain value over a skewed range. */
export const normalised = (plain, start, end, skew = 1) => Math.pow((plain - start) / (end - start), skew);

const select = (id) => document.getElementById("select-" + id);

function bindOscillator(p, levelDefault) {
    bindKnob(p + "Pos", f.pct, 0);
    bindKnob(p + "Level", f.pct, levelDefault);
    bindKnob(p + "Pan", f.panFmt, 0.5);
    bindKnob(p + "Coarse", f.coarseFmt, 0.5);
    bindKnob(p + "Fine", f.fineFmt, 0.5);
    bindKnob(p + "Phase", f.pct, 0);
    bindKnob(p + "Unison", f.unisonFmt, 0);
    bindKnob(p + "Detune", f.pct, 0.2);
    bindKnob(p + "Width", f.pct, 0.5);
    bindKnob(p + "WarpAmt", f.pct, 0);
    bindDropdown(select(p + "WarpType"), p + "WarpType", 5);
}

function bindFilter(p) {
    bindDropdown(select(p + "Type"), p + "Type", 7);
    bindKnob(p + "Cutoff", f.cutoffFmt, 1);
    bindKnob(p + "Res", f.pct, 0);
    bindKnob(p + "Drive", f.pct, 0);
    bindKnob(p + "KeyTrack", f.pct, 0);
}

/** Binds the Synth tab's knobs and dropdowns (not the LFO buttons: bindLfoControls). */
export function bindSynthTab() {
    bindOscillator("oscA", 0.8);
    bindOscillator("oscB", 0);

    bindDropdown(select("subShape"), "subShape", 4);
    bindDropdown(select("subOctave"), "subOctave", 4);
    bindDropdown(select("subRouting"), "subRouting", 2);
    bindKnob("subLevel", f.pct, 0);
    bindDropdown(select("noiseType"), "noiseType", 6);
    bindKnob("noiseLevel", f.pct, 0);

    bindKnob("ampAttack", f.envTimeFmtA, normalised(0.01, 0.001, 10, 0.35));
    bindKnob("ampDecay", f.envTimeFmtA, normalised(0.3, 0.001, 10, 0.35));
    bindKnob("ampSustain", f.pct, 0.7);
    bindKnob("ampRelease", f.envTimeFmtR, normalised(0.5, 0.001, 20, 0.3));

    bindKnob("filtAttack", f.envTimeFmtA, normalised(0.01, 0.001, 10, 0.35));
    bindKnob("filtDecay", f.envTimeFmtA, normalised(0.5, 0.001, 10, 0.35));
    bindKnob("filtSustain", f.pct, 0.5);
    bindKnob("filtRelease", f.envTimeFmtR, normalised(0.5, 0.001, 20, 0.3));
    bindKnob("filtAEnvDepth", f.pctSigned, 0.5);
    bindKnob("filtBEnvDepth", f.pctSigned, 0.5);

    bindFilter("filtA");
    bindFilter("filtB");
    bindDropdown(select("filtRouting"), "filtRouting", 2);

    bindKnob("pitchBendRange", f.pbRangeFmt, normalised(2, 1, 48));
    bindDropdown(select("glideMode"), "glideMode", 3);
    bindKnob("glideTime", f.glideTimeFmt, normalised(0.1, 0.001, 5, 0.35));
}

/** Binds the four LFOs: rate knob, shape, division, sync and free-run buttons. */
export function bindLfoControls() {
    for (let n = 1; n <= 4; ++n) {
        bindKnob(`lfo${n}Rate`, f.lfoRateFmt, normalised(1, 0.01, 20, 0.35));
        bindDropdown(select(`lfo${n}Shape`), `lfo${n}Shape`, 5);
        bindDropdown(select(`lfo${n}Division`), `lfo${n}Division`, 18);
        bindLfoSync(n);
        bindLfoFreeRun(n);
    }
}
