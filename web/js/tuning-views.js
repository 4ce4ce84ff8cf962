// The Tuning tab's views of the scale (Circle, Polar, Matrix, True Keys, Rotation), the
// held-notes bar, and the held notes the plug-in pushes.
//
// The views share one state with the tab (js/tuning-tab.js): the scale's degrees in cents
// (degree 0 first, the period not included), the period, and the tonic. Every view measures
// against the scale's own period: a non-octave scale wraps where it really repeats.
import { canvasFont } from "./shell.js";

export const noteNames = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];

const viewModes = ["circle", "polar", "matrix", "truekeys", "rotation"];
const maxHeldNotes = 128;

/** The tuning state of the page, shared by the tab and the views. */
export const tuning = {
    currentIntervals: Array.from({ length: 12 }, (_, i) => i * 100),
    currentPeriod: 1200,
    currentTonic: 0,
    /** degree index -> { count, maxVelocity } */
    activeNotes: new Map(),
    heldNotes: [],
    heldFreqs: [],
    /** The degree each held note plays under the plug-in's keyboard mapping, or null without one. */
    heldDegrees: null,
    vizMode: "circle",
};

const svgNs = "http://www.w3.org/2000/svg";
const cent = "\u00A2";
const arrow = "\u2192";

/** The name of a degree: the note name with exactly 12 degrees, else the index. */
export function getDegreeLabel(index, total) {
    if (total === 12)
        return noteNames[(index + tuning.currentTonic) % 12];
    return String(index);
}

/** MIDI note name: MIDI 60 is C4, MIDI 0 is C-1. */
export function midiToNoteName(note) {
    return noteNames[((note % 12) + 12) % 12] + Math.floor(note / 12 - 1);
}

const intervalNames = [[100, "m2"], [200, "M2"], [300, "m3"], [400, "M3"], [500, "P4"], [600, "TT"],
                       [700, "P5"], [800, "m6"], [900, "M6"], [1000, "m7"], [1100, "M7"], [1200, "P8"]];

/** The name of the first interval whose centre lies less than 15 cents away, or "". */
export function approxIntervalName(cents) {
    for (const [centre, name] of intervalNames)
        if (Math.abs(cents - centre) < 15)
            return name;
    return "";
}

/** The degree a MIDI note plays when no keyboard mapping is active: MIDI 60 + tonic is degree 0. */
export function midiNoteToScaleIndex(note) {
    const n = tuning.currentIntervals.length;
    if (n === 12)
        return (((note % 12) - tuning.currentTonic + 12) % 12 + 12) % 12;
    return (((note - (60 + tuning.currentTonic)) % n) + n) % n;
}

/** rgb colour of a velocity 0..1: from dark red to bright red. */
export function velocityToColor(v) {
    const r = Math.round(120 + 100 * v);
    const gb = Math.round(40 - 40 * v);
    return `rgb(${r}, ${gb}, ${gb})`;
}

const lineWidth = (n) => (n > 19 ? 1 : 2);

// ---------------------------------------------------------------------------------------------
// Circle

/** Position on the circle of a pitch `cents` at `radius`: clockwise from the top, one period per turn. */
export function circlePoint(cents, radius, period = tuning.currentPeriod) {
    const angle = (cents / period) * 2 * Math.PI;
    return { x: 94 + radius * Math.sin(angle), y: 94 - radius * Math.cos(angle) };
}

function updatePitchCircle() {
    const lines = document.getElementById("interval-lines");
    const labels = document.getElementById("degree-labels");
    if (!lines || !labels)
        return;
    lines.replaceChildren();
    labels.replaceChildren();
    const intervals = tuning.currentIntervals;
    const n = intervals.length;
    const fontSize = n > 12 ? 6 : 9;
    for (let i = 0; i < n; ++i) {
        const inner = circlePoint(intervals[i], 13);
        const outer = circlePoint(intervals[i], 73);
        const line = document.createElementNS(svgNs, "line");
        line.setAttribute("x1", inner.x.toFixed(3));
        line.setAttribute("y1", inner.y.toFixed(3));
        line.setAttribute("x2", outer.x.toFixed(3));
        line.setAttribute("y2", outer.y.toFixed(3));
        line.setAttribute("stroke-linecap", "round");
        line.dataset.degree = String(i);
        const active = tuning.activeNotes.has(i);
        line.setAttribute("stroke", active ? "#CC2222" : "#6B8E4E");
        line.setAttribute("stroke-width", String(active ? 4 : lineWidth(n)));
        lines.appendChild(line);

        if (n <= 24 || i % 2 === 0) {
            const at = circlePoint(intervals[i], 80);
            const text = document.createElementNS(svgNs, "text");
            text.setAttribute("x", at.x.toFixed(3));
            text.setAttribute("y", (at.y + 2).toFixed(3));
            text.setAttribute("text-anchor", "middle");
            text.setAttribute("dominant-baseline", "middle");
            text.setAttribute("font-size", String(fontSize));
            text.setAttribute("fill", "#3C2F2F");
            text.textContent = getDegreeLabel(i, n);
            labels.appendChild(text);
        }
    }
}

/** Recolours one degree's line after a single note changed. */
export function updateIntervalLineVisual(degree) {
    const lines = document.getElementById("interval-lines")?.children;
    if (!lines || degree < 0 || degree >= lines.length)
        return;
    const line = lines[degree];
    const active = tuning.activeNotes.get(degree);
    if (active) {
        line.setAttribute("stroke", velocityToColor(active.maxVelocity));
        line.setAttribute("stroke-width", "4");
    } else {
        line.setAttribute("stroke", "#6B8E4E");
        line.setAttribute("stroke-width", String(lineWidth(tuning.currentIntervals.length)));
    }
}

// ---------------------------------------------------------------------------------------------
// Polar

/** Centre (200, 200), outer radius 185 = one period; degrees evenly spaced by index. */
export function polarPoint(index, count, cents, period = tuning.currentPeriod) {
    const radiusMax = 185;
    // A degree beyond the period (an edited value) stays on the outer ring, inside the canvas.
    const r = Math.min(1, Math.max(0, cents / period)) * radiusMax;
    const angle = (index / count) * 2 * Math.PI;
    return { x: 200 + r * Math.sin(angle), y: 200 - r * Math.cos(angle), angle, r };
}

const polarDotRadius = (active) => (active ? 8 : 6);

/**
 * Where the degrees' labels go. A label sits 14 units past its dot on the dot's ray from the
 * centre. When the text there would touch another degree's dot (near the centre the first degrees
 * crowd together: C at the centre would sit under C#'s dot), touch a label already placed, or lie
 * nearer to another dot than to its own, it turns around its own dot, a twelfth of a turn at a time
 * either way up to a quarter, then tries a little further out, always inside the canvas. Where some
 * label finds no such place (many degrees crowd the centre, as from about 50 equal divisions on),
 * the labels are thinned to every k-th degree (0, k, 2k, ...) with the smallest k for which each of
 * them finds one: no two labels overlap, at any number of degrees. `ctx` measures the text in its
 * current font. Returns the labels to draw, each { degree, x, y, text, w, h }: the centre of the
 * text and its size.
 */
export function polarLabelPoints(ctx, intervals = tuning.currentIntervals) {
    const n = intervals.length;
    const h = n > 12 ? 8 : 10;
    const gap = 1;
    const dots = intervals.map((c, i) => ({ ...polarPoint(i, n, c), radius: polarDotRadius(tuning.activeNotes.has(i)) + 1 }));
    const touches = (x, y, w, j) => {
        const dot = dots[j];
        const nearestX = Math.min(Math.max(dot.x, x - w / 2), x + w / 2);
        const nearestY = Math.min(Math.max(dot.y, y - h / 2), y + h / 2);
        return (nearestX - dot.x) ** 2 + (nearestY - dot.y) ** 2 < dot.radius ** 2;
    };
    const overlaps = (x, y, w, label) => Math.abs(x - label.x) < (w + label.w) / 2 + gap && Math.abs(y - label.y) < h + gap;
    const nearestIsOwn = (x, y, i) => {
        const own = (dots[i].x - x) ** 2 + (dots[i].y - y) ** 2;
        return dots.every((d, j) => j === i || (d.x - x) ** 2 + (d.y - y) ** 2 > own);
    };
    const turns = [0, -1, 1, -2, 2, -3, 3].map((k) => (k * Math.PI) / 6);
    const texts = intervals.map((_, i) => getDegreeLabel(i, n));
    const widths = texts.map((text) => ctx.measureText(text).width);

    // A free place for degree i's label beside the labels placed, or null.
    const placeOf = (i, placed) => {
        const p = dots[i], w = widths[i];
        for (let distance = 14; distance <= 22; distance += 4)
            for (const turn of turns) {
                const x = p.x + distance * Math.sin(p.angle + turn), y = p.y - distance * Math.cos(p.angle + turn);
                const inside = x - w / 2 >= 0 && x + w / 2 <= 400 && y - h / 2 >= 0 && y + h / 2 <= 400;
                if ((inside || (distance === 14 && turn === 0)) && !dots.some((_, j) => j !== i && touches(x, y, w, j))
                    && !placed.some((label) => overlaps(x, y, w, label)) && nearestIsOwn(x, y, i))
                    return { degree: i, x, y, text: texts[i], w, h };
            }
        return null;
    };
    // The labels of every stride-th degree, or null when one of them finds no free place.
    const placeEvery = (stride) => {
        const placed = [];
        for (let i = 0; i < n; i += stride) {
            const found = placeOf(i, placed);
            if (!found)
                return null;
            placed.push(found);
        }
        return placed;
    };

    // The outer ring holds at most about 128 labels: a large scale starts nearer its stride.
    for (let stride = Math.max(1, Math.floor(n / 128)); stride < n; ++stride) {
        const labels = placeEvery(stride);
        if (labels)
            return labels;
    }
    // Degree 0 alone overlaps no label; where no place suits it, it goes past its dot.
    if (n === 0)
        return [];
    const p = dots[0];
    return [{ degree: 0, x: p.x + 14 * Math.sin(p.angle), y: p.y - 14 * Math.cos(p.angle), text: texts[0], w: widths[0], h }];
}

function drawPolarWheel() {
    const canvas = document.getElementById("polar-canvas");
    const ctx = canvas?.getContext("2d");
    if (!ctx)
        return;
    const cx = 200, cy = 200, radiusMax = 185;
    const period = tuning.currentPeriod;
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.beginPath();
    ctx.arc(cx, cy, radiusMax, 0, 2 * Math.PI);
    ctx.fillStyle = "rgba(235, 217, 199, 0.4)";
    ctx.fill();

    // A ring every 200 cents up to the period.
    ctx.strokeStyle = "rgba(139, 115, 85, 0.25)";
    ctx.lineWidth = 0.5;
    for (let k = 200; k <= period + 1e-9; k += 200) {
        ctx.beginPath();
        ctx.arc(cx, cy, (k / period) * radiusMax, 0, 2 * Math.PI);
        ctx.stroke();
    }
    ctx.beginPath();
    ctx.arc(cx, cy, radiusMax, 0, 2 * Math.PI);
    ctx.strokeStyle = "#8B7355";
    ctx.lineWidth = 1.5;
    ctx.stroke();
    ctx.beginPath();
    ctx.arc(cx, cy, 3, 0, 2 * Math.PI);
    ctx.fillStyle = "#3C2F2F";
    ctx.fill();

    const intervals = tuning.currentIntervals;
    const n = intervals.length;
    ctx.font = canvasFont(n > 12 ? 8 : 10);
    ctx.textAlign = "center";
    ctx.textBaseline = "middle";
    for (let i = 0; i < n; ++i) {
        const p = polarPoint(i, n, intervals[i]);
        const active = tuning.activeNotes.has(i);
        ctx.beginPath();
        ctx.arc(p.x, p.y, polarDotRadius(active), 0, 2 * Math.PI);
        ctx.fillStyle = active ? "#CC2222" : "#6B8E4E";
        ctx.fill();
        ctx.strokeStyle = active ? "#881111" : "#3C2F2F";
        ctx.lineWidth = active ? 2 : 1;
        ctx.stroke();
    }
    // The labels after all the dots, so that no dot is drawn over a label.
    ctx.fillStyle = "#3C2F2F";
    for (const label of polarLabelPoints(ctx, intervals))
        ctx.fillText(label.text, label.x, label.y);
}

// ---------------------------------------------------------------------------------------------
// Matrix and rotation

/** The interval from degree `from` up to degree `to`, wrapped at the period. */
export function matrixInterval(from, to) {
    const d = tuning.currentIntervals[to] - tuning.currentIntervals[from];
    return d < 0 ? d + tuning.currentPeriod : d;
}

function cell(tag, text, className) {
    const element = document.createElement(tag);
    if (className)
        element.className = className;
    element.textContent = text;
    return element;
}

function drawIntervalMatrix() {
    const view = document.getElementById("matrix-view");
    if (!view)
        return;
    const n = tuning.currentIntervals.length;
    const table = document.createElement("table");
    table.className = "matrix-table";
    const head = document.createElement("tr");
    head.appendChild(cell("th", ""));
    for (let i = 0; i < n; ++i)
        head.appendChild(cell("th", getDegreeLabel(i, n)));
    table.appendChild(head);
    for (let from = 0; from < n; ++from) {
        const row = document.createElement("tr");
        row.appendChild(cell("th", getDegreeLabel(from, n)));
        for (let to = 0; to < n; ++to) {
            const interval = matrixInterval(from, to);
            const td = cell("td", String(Math.round(interval)), "matrix-cell");
            td.title = interval.toFixed(1) + cent;
            row.appendChild(td);
        }
        table.appendChild(row);
    }
    view.replaceChildren(table);
}

/** The cents of mode `start`'s steps 0..N-1, each degree past the period raised by one period. */
export function modeCents(start) {
    const intervals = tuning.currentIntervals;
    const n = intervals.length;
    const cents = [];
    for (let k = 0; k < n; ++k) {
        const d = (start + k) % n;
        cents.push(intervals[d] + (d < start ? tuning.currentPeriod : 0));
    }
    return cents;
}

function drawModalRotationMatrix() {
    const view = document.getElementById("rotation-view");
    if (!view)
        return;
    const n = tuning.currentIntervals.length;
    const table = document.createElement("table");
    table.className = "rotation-table";
    const head = document.createElement("tr");
    head.appendChild(cell("th", "Mode"));
    for (let k = 1; k <= n; ++k)
        head.appendChild(cell("th", String(k)));
    table.appendChild(head);
    for (let s = 0; s < n; ++s) {
        const row = document.createElement("tr");
        row.appendChild(cell("td", getDegreeLabel(s, n), "mode-name"));
        const cents = modeCents(s);
        for (let k = 0; k < n; ++k) {
            if (k === 0) {
                row.appendChild(cell("td", "-", "int-cell"));
                continue;
            }
            const step = cents[k] - cents[k - 1];
            const size = step < 100 ? "small" : step < 250 ? "medium" : "large";
            const td = cell("td", String(Math.round(step)), "int-cell " + size);
            td.title = step.toFixed(1) + cent;
            row.appendChild(td);
        }
        table.appendChild(row);
    }
    view.replaceChildren(table);
}

// ---------------------------------------------------------------------------------------------
// True Keys and the held-notes bar

// The held notes with their frequencies, by note number; each neighbouring pair with its interval.
function heldPairs() {
    const held = tuning.heldNotes.map((note, i) => ({ note, hz: tuning.heldFreqs[i] }))
        .sort((a, b) => a.note - b.note);
    const interval = (a, b) => (a.hz > 0 && b.hz > 0 ? 1200 * Math.log2(b.hz / a.hz) : NaN);
    const pairs = [];
    for (let i = 1; i < held.length; ++i)
        pairs.push({ a: held[i - 1], b: held[i], cents: interval(held[i - 1], held[i]) });
    const span = held.length > 2 ? interval(held[0], held[held.length - 1]) : null;
    return { held, pairs, span };
}

const centsText = (cents) => (Number.isFinite(cents) ? cents.toFixed(1) : "–") + cent;

function updateTrueKeysDisplay() {
    const view = document.getElementById("truekeys-view");
    if (!view)
        return;
    const { held, pairs, span } = heldPairs();
    if (held.length < 2) {
        view.replaceChildren(cell("div", "Hold 2+ notes to see intervals", "tk-hint"));
        return;
    }
    const rows = document.createElement("div");
    rows.className = "tk-rows";
    for (const { a, b, cents } of pairs) {
        const row = document.createElement("div");
        row.className = "tk-interval";
        const name = approxIntervalName(cents);
        row.appendChild(cell("span", `${midiToNoteName(a.note)} ${arrow} ${midiToNoteName(b.note)} ${name ? "(" + name + ")" : ""}`,
                             "tk-notes"));
        row.appendChild(cell("span", centsText(cents), "tk-cents"));
        rows.appendChild(row);
    }
    if (span !== null) {
        const row = document.createElement("div");
        row.className = "tk-interval tk-total";
        const label = cell("span", "", "tk-notes");
        label.appendChild(cell("strong", "Total span"));
        row.appendChild(label);
        row.appendChild(cell("span", centsText(span), "tk-cents"));
        rows.appendChild(row);
    }
    view.replaceChildren(rows);
}

function updateHeldNotesBar() {
    const bar = document.getElementById("held-notes-bar");
    if (!bar)
        return;
    const { held, pairs, span } = heldPairs();
    if (held.length < 2) {
        bar.classList.remove("active");
        bar.replaceChildren();
        return;
    }
    const items = [cell("span", "Intervals:", "hn-label")];
    for (const { a, b, cents } of pairs) {
        const item = cell("span", `${midiToNoteName(a.note)}${arrow}${midiToNoteName(b.note)} `, "hn-item");
        item.appendChild(cell("span", centsText(cents), "hn-cents"));
        const name = approxIntervalName(cents);
        if (name)
            item.appendChild(cell("span", name, "hn-name"));
        items.push(item);
    }
    if (span !== null) {
        const item = cell("span", "Span ", "hn-item hn-span");
        item.appendChild(cell("span", centsText(span), "hn-cents"));
        items.push(item);
    }
    bar.replaceChildren(...items);
    bar.classList.add("active");
}

// ---------------------------------------------------------------------------------------------
// Held notes

// A list from the plug-in: an array of at most 128 entries, else empty.
const listOf = (value) => (Array.isArray(value) ? value.slice(0, maxHeldNotes) : []);

/**
 * The plug-in calls this (as window.updateHeldNotes) whenever the held notes or their frequencies
 * change: `notes` in ascending order, `freqs` in Hz. While a keyboard mapping is active it also
 * sends `degrees`, the degree each note plays under the mapping (-1: the key is unmapped).
 */
export function updateHeldNotes(notes, freqs, degrees) {
    const noteList = listOf(notes);
    const keep = noteList.map((note) => Number.isInteger(note) && note >= 0 && note <= 127);
    const freqList = listOf(freqs);
    const degreeList = Array.isArray(degrees) ? listOf(degrees) : null;
    tuning.heldNotes = noteList.filter((_, i) => keep[i]);
    tuning.heldFreqs = noteList.map((_, i) => (Number.isFinite(freqList[i]) ? freqList[i] : 0)).filter((_, i) => keep[i]);
    tuning.heldDegrees = degreeList ? noteList.map((_, i) => degreeList[i]).filter((_, i) => keep[i]) : null;

    tuning.activeNotes = new Map();
    const n = tuning.currentIntervals.length;
    tuning.heldNotes.forEach((note, i) => {
        const degree = tuning.heldDegrees ? tuning.heldDegrees[i] : midiNoteToScaleIndex(note);
        if (!Number.isInteger(degree) || degree < 0 || degree >= n)
            return; // a key the mapping leaves unmapped plays no degree
        const entry = tuning.activeNotes.get(degree);
        if (entry)
            entry.count += 1;
        else
            tuning.activeNotes.set(degree, { count: 1, maxVelocity: 1.0 });
    });

    if (tuning.vizMode === "circle" || tuning.vizMode === "polar")
        updateVisualization();
    else if (tuning.vizMode === "truekeys")
        updateTrueKeysDisplay();
    updateHeldNotesBar();
}

/** Marks one note as sounding, with a velocity 0..1. */
export function setNoteActive(midiNote, velocity) {
    const degree = midiNoteToScaleIndex(midiNote);
    const v = Number.isFinite(velocity) ? Math.min(1, Math.max(0, velocity)) : 1;
    const entry = tuning.activeNotes.get(degree);
    if (entry) {
        entry.count += 1;
        entry.maxVelocity = Math.max(entry.maxVelocity, v);
    } else {
        tuning.activeNotes.set(degree, { count: 1, maxVelocity: v });
    }
    updateIntervalLineVisual(degree);
}

/** Marks one note as no longer sounding. */
export function setNoteInactive(midiNote) {
    const degree = midiNoteToScaleIndex(midiNote);
    const entry = tuning.activeNotes.get(degree);
    if (entry) {
        entry.count -= 1;
        if (entry.count <= 0)
            tuning.activeNotes.delete(degree);
    }
    updateIntervalLineVisual(degree);
}

// ---------------------------------------------------------------------------------------------
// Switching views

/** Redraws the shown view. */
export function updateVisualization() {
    switch (tuning.vizMode) {
        case "circle": updatePitchCircle(); break;
        case "polar": drawPolarWheel(); break;
        case "matrix": drawIntervalMatrix(); break;
        case "truekeys": updateTrueKeysDisplay(); break;
        case "rotation": drawModalRotationMatrix(); break;
    }
}

/** Shows one of the five views and draws it. */
export function setVizMode(mode) {
    if (!viewModes.includes(mode))
        return;
    tuning.vizMode = mode;
    for (const button of document.querySelectorAll("#viz-mode-toggle .viz-btn"))
        button.classList.toggle("active", button.dataset.mode === mode);
    for (const m of viewModes)
        document.getElementById(m + "-view")?.classList.remove("active");
    document.getElementById(mode + "-view")?.classList.add("active");
    updateVisualization();
}

/** Binds the view buttons. */
export function initTuningViews() {
    for (const button of document.querySelectorAll("#viz-mode-toggle .viz-btn"))
        button.addEventListener("click", () => setVizMode(button.dataset.mode));

    // The matrix and rotation views end above the held-notes bar (its height is 0 while it is
    // hidden), so their last row stays in reach.
    const bar = document.getElementById("held-notes-bar");
    if (bar && bar.parentElement && typeof ResizeObserver === "function")
        new ResizeObserver(() => bar.parentElement.style.setProperty("--held-bar-height", bar.offsetHeight + "px"))
            .observe(bar);
}
