// The Tuning tab: the interval list with the tonic, the tuning library, the A4 reference knob,
// the scale name, the octave stretch, the Scala and export buttons and the scale generator.
//
// The tab keeps no tuning of its own beyond what it last read: the engine is reached through
// native functions and the masterTune and octaveStretch relays. Every native call is awaited
// and guarded; a failure writes one console line and leaves the tab as it was. Scale names come
// from files and saved projects, so they are always inserted as text.
import * as Juce from "./juce/index.js";
import { bindKnobWheel, drawKnobArc } from "./controls.js";
import { showNotice } from "./notice.js";
import {
    getDegreeLabel, initTuningViews, noteNames, setNoteActive, setNoteInactive, setVizMode, tuning,
    updateVisualization,
} from "./tuning-views.js";

const defaultScaleName = "12-TET Standard";
const knobArc = 127.24;
const maxDegrees = 4096;
const cent = "\u00A2";

const generatorRows = {
    edo: [
        { label: "Divisions", id: "gen-divisions", value: 19, min: 5, max: 53, integer: true },
        { label: "Period (cents)", id: "gen-period", value: 1200, min: 100, max: 2400, step: 1 },
    ],
    harmonic: [
        { label: "Start Harmonic", id: "gen-start", value: 8, min: 1, max: 32, integer: true },
        { label: "End Harmonic", id: "gen-end", value: 16, min: 2, max: 64, integer: true },
    ],
    rank2: [
        { label: "Generator (cents)", id: "gen-generator", value: 696.6, min: 1, max: 1199, step: 0.1 },
        { label: "Period (cents)", id: "gen-r2-period", value: 1200, min: 100, max: 2400 },
        { label: "Notes", id: "gen-count", value: 12, min: 3, max: 31, integer: true },
    ],
};

const native = {};
const nativeNames = ["getTuningIntervals", "getTuningName", "getTonicNote", "setTonicNote", "setSingleInterval",
                     "getOctaveStretch", "loadScalaFile", "loadKBMFile", "saveScalaFile", "saveKBMFile",
                     "exportTuningHTML", "getEmbeddedTuningList", "loadEmbeddedTuning", "generateEDO",
                     "generateHarmonicSeries", "generateRank2", "applyGeneratedScale"];

const tab = {
    embeddedTunings: [],
    libraryFilter: "all",
    selectedTuningId: null,
    generatorType: "edo",
    knobDragging: false,
    knobStartY: 0,
    knobStartValue: 0.5,
};

const byId = (id) => document.getElementById(id);

// A native answer of JSON text, or an already parsed value.
function parsed(result) {
    return typeof result === "string" ? JSON.parse(result) : result;
}

/** A list of cents from the engine: finite numbers only, else null. */
export function centsListOf(result) {
    const list = parsed(result);
    if (!Array.isArray(list) || list.length === 0 || list.length > maxDegrees + 1)
        return null;
    const values = list.map(Number);
    return values.every(Number.isFinite) ? values : null;
}

/**
 * Splits an engine list (0 first, the period last) into the degrees and the period. A list of
 * one value keeps it and takes the octave as its period.
 */
export function splitPeriod(list) {
    if (list.length === 1)
        return { degrees: list.slice(), period: 1200 };
    const period = list[list.length - 1];
    return { degrees: list.slice(0, -1), period: period > 0 ? period : 1200 };
}

// ---------------------------------------------------------------------------------------------
// The scale and its list

async function loadIntervalsFromBackend() {
    try {
        const list = centsListOf(await native.getTuningIntervals());
        if (list) {
            const { degrees, period } = splitPeriod(list);
            tuning.currentIntervals = degrees;
            tuning.currentPeriod = period;
        }
        await updateIntervalListUI();
        updateVisualization();
    } catch (error) {
        console.error("[Tuning] Failed to load intervals:", error);
    }
}

/** The deviation of degree i of n from the equal division of the period: { text, cls }. */
export function deviationOf(cents, index, count, period) {
    const deviation = cents - (index * period) / count;
    if (Math.abs(deviation) < 0.5)
        return { text: "", cls: "" };
    const text = (deviation >= 0 ? "+" : "") + deviation.toFixed(1);
    const cls = Math.abs(deviation) < 1 ? "pure" : deviation > 0 ? "sharp" : "flat";
    return { text, cls };
}

async function readTonic() {
    try {
        const t = await native.getTonicNote();
        if (Number.isInteger(t) && t >= 0 && t <= 11)
            tuning.currentTonic = t;
    } catch {
        // a failed tonic read keeps the tonic shown
    }
}

async function updateIntervalListUI() {
    await readTonic();
    const list = byId("interval-list");
    if (!list)
        return;
    const intervals = tuning.currentIntervals;
    const n = intervals.length;

    const header = document.createElement("div");
    header.className = "interval-list-header";
    header.textContent = `Intervals (${n} notes)`;

    const tonic = document.createElement("div");
    tonic.className = "tonic-selector";
    const down = document.createElement("button");
    down.type = "button";
    down.className = "tonic-arrow";
    down.id = "tonic-down";
    down.textContent = "\u25C0";
    const label = document.createElement("span");
    label.className = "tonic-label";
    label.textContent = "Tonic:";
    const name = document.createElement("span");
    name.className = "tonic-display";
    name.id = "tonic-display";
    name.textContent = noteNames[tuning.currentTonic];
    const up = document.createElement("button");
    up.type = "button";
    up.className = "tonic-arrow";
    up.id = "tonic-up";
    up.textContent = "\u25B6";
    down.addEventListener("click", () => stepTonic(-1));
    up.addEventListener("click", () => stepTonic(1));
    tonic.append(down, label, name, up);

    const rows = intervals.map((cents, i) => {
        const row = document.createElement("div");
        row.className = "interval-row";
        const degree = document.createElement("span");
        degree.className = "interval-degree";
        degree.textContent = getDegreeLabel(i, n);
        const input = document.createElement("input");
        input.type = "text";
        input.className = "interval-input";
        input.dataset.index = String(i);
        input.value = i === 0 ? "0" : cents.toFixed(1);
        input.disabled = i === 0;
        const deviation = document.createElement("span");
        const { text, cls } = deviationOf(cents, i, n, tuning.currentPeriod);
        deviation.className = "interval-deviation" + (cls ? " " + cls : "");
        deviation.textContent = text;
        if (i > 0) {
            input.addEventListener("change", () => handleIntervalChange(i, input.value, input));
            input.addEventListener("keydown", (event) => {
                if (event.key === "Enter")
                    input.blur();
            });
        }
        row.append(degree, input, deviation);
        return row;
    });
    list.replaceChildren(header, tonic, ...rows);
}

/** An interval edit: accepted only for a number from 0 to 2400 cents. */
export function parseIntervalText(text) {
    const trimmed = String(text).trim();
    if (trimmed === "")
        return null;
    const value = Number(trimmed);
    return Number.isFinite(value) && value >= 0 && value <= 2400 ? value : null;
}

/** Why an interval text is refused, in one line; empty when it is accepted. */
export function intervalRefusal(text, label) {
    const trimmed = String(text).trim();
    const value = Number(trimmed);
    if (trimmed === "" || !Number.isFinite(value))
        return `Interval ${label}: "${trimmed}" is not a number of cents; it keeps its value.`;
    if (value < 0 || value > 2400)
        return `Interval ${label}: ${trimmed} is outside 0 to 2400 cents; it keeps its value.`;
    return "";
}

async function handleIntervalChange(index, text, input) {
    if (index <= 0 || index >= tuning.currentIntervals.length)
        return;
    const value = parseIntervalText(text);
    if (value === null) {
        // Refused: the field shows the engine's value again, and the notice line says why.
        if (input)
            input.value = tuning.currentIntervals[index].toFixed(1);
        showNotice(intervalRefusal(text, getDegreeLabel(index, tuning.currentIntervals.length)));
        return;
    }
    tuning.currentIntervals[index] = value;
    // The engine names an edited scale "Custom" too, so a reloaded project shows the same.
    setScaleName("Custom");
    updateVisualization();
    try {
        const accepted = await native.setSingleInterval(index, value);
        if (accepted === false) {
            // The engine kept its scale: show what it holds.
            await loadIntervalsFromBackend();
            await updateScaleNameDisplay();
        }
    } catch (error) {
        console.error("[Tuning] Set interval failed:", error);
    }
}

async function stepTonic(direction) {
    tuning.currentTonic = (tuning.currentTonic + direction + 12) % 12;
    try {
        await native.setTonicNote(tuning.currentTonic);
    } catch {
        // a failed tonic write is ignored
    }
    const display = byId("tonic-display");
    if (display)
        display.textContent = noteNames[tuning.currentTonic];
    updateVisualization();
    await updateIntervalListUI();
}

function setScaleName(name) {
    const display = byId("scale-name-display");
    if (display)
        display.textContent = name;
}

async function updateScaleNameDisplay() {
    let name = defaultScaleName;
    try {
        const result = await native.getTuningName();
        if (typeof result === "string" && result !== "")
            name = result;
    } catch {
        // shows the default name
    }
    setScaleName(name);
}

async function refreshTuningState() {
    await loadIntervalsFromBackend();
    await updateScaleNameDisplay();
}

// ---------------------------------------------------------------------------------------------
// A4 reference knob and octave stretch

function updateKnobVisual(norm) {
    const n = Math.min(1, Math.max(0, Number.isFinite(norm) ? norm : 0.5));
    const circle = byId("vine-refPitch");
    if (circle)
        drawKnobArc(circle, n, knobArc);
    const text = byId("ref-pitch-value");
    if (text)
        text.textContent = (420 + 40 * n).toFixed(1) + " Hz";
}

function bindReferenceKnob() {
    const state = Juce.getSliderState("masterTune");
    const current = () => (state ? state.getNormalisedValue() : 0.5);
    updateKnobVisual(current());
    state?.valueChangedEvent.addListener(() => updateKnobVisual(state.getNormalisedValue()));

    const knob = byId("ref-pitch-knob");
    knob?.addEventListener("mousedown", (event) => {
        event.preventDefault();
        tab.knobDragging = true;
        tab.knobStartY = event.clientY;
        tab.knobStartValue = state ? current() : 0.5;
        state?.sliderDragStarted();
    });
    const onMove = (event) => {
        if (!tab.knobDragging)
            return;
        const n = Math.min(1, Math.max(0, tab.knobStartValue + (tab.knobStartY - event.clientY) * 0.005));
        state?.setNormalisedValue(n);
        updateKnobVisual(n);
    };
    const onUp = () => {
        if (!tab.knobDragging)
            return;
        tab.knobDragging = false;
        state?.sliderDragEnded();
    };
    document.addEventListener("mousemove", onMove);
    document.addEventListener("mouseup", onUp);
    knob?.addEventListener("dblclick", () => {
        state?.setNormalisedValue(0.5);
        updateKnobVisual(0.5);
    });
    // The wheel as on every other knob; the display follows the relay's report.
    if (knob && state)
        bindKnobWheel(knob, state);

    const previous = window.__vessikTuningCleanup;
    window.__vessikTuningCleanup = () => {
        document.removeEventListener("mousemove", onMove);
        document.removeEventListener("mouseup", onUp);
        if (typeof previous === "function")
            previous();
    };
}

function showStretch(v) {
    const slider = byId("octave-stretch");
    const text = byId("octave-stretch-value");
    if (slider)
        slider.value = String(v);
    if (text)
        text.textContent = v.toFixed(2);
}

function bindStretch() {
    const state = Juce.getSliderState("octaveStretch");
    const slider = byId("octave-stretch");
    const fromRelay = () => showStretch(0.95 + 0.30 * state.getNormalisedValue());
    fromRelay();
    state.valueChangedEvent.addListener(fromRelay);
    slider?.addEventListener("mousedown", () => state.sliderDragStarted());
    slider?.addEventListener("mouseup", () => state.sliderDragEnded());
    slider?.addEventListener("input", () => {
        const v = Number(slider.value);
        byId("octave-stretch-value").textContent = v.toFixed(2);
        state.setNormalisedValue(Math.min(1, Math.max(0, (v - 0.95) / 0.30)));
    });
}

// ---------------------------------------------------------------------------------------------
// Files

function bindFileButtons() {
    byId("btn-load-scl")?.addEventListener("click", async () => {
        try {
            const name = await native.loadScalaFile();
            if (typeof name === "string" && name !== "")
                await refreshTuningState();
        } catch (error) {
            console.error("[Tuning] Load SCL failed:", error);
        }
    });
    const plain = [["btn-load-kbm", "loadKBMFile", "Load KBM"], ["btn-save-scl", "saveScalaFile", "Save SCL"],
                   ["btn-save-kbm", "saveKBMFile", "Save KBM"], ["btn-export-html", "exportTuningHTML", "Export HTML"]];
    for (const [id, fn, what] of plain) {
        byId(id)?.addEventListener("click", async () => {
            try {
                await native[fn]();
            } catch (error) {
                console.error(`[Tuning] ${what} failed:`, error);
            }
        });
    }
}

// ---------------------------------------------------------------------------------------------
// Tuning library

/** The info line of a library entry. */
export function libraryInfo(entry) {
    let info = `${entry.category ?? ""} \u2022 ${entry.noteCount} notes`;
    if (entry.period !== undefined && entry.period !== null && Number(entry.period) !== 1200)
        info += ` (${Number(entry.period).toFixed(0)}${cent} period)`;
    return info;
}

function renderLibraryList() {
    const list = byId("library-list");
    if (!list)
        return;
    const shown = tab.embeddedTunings.filter((t) => tab.libraryFilter === "all" || t.category === tab.libraryFilter);
    list.replaceChildren(...shown.map((entry) => {
        const item = document.createElement("div");
        item.className = "library-item";
        item.dataset.id = String(entry.id);
        const name = document.createElement("div");
        name.className = "library-item-name";
        name.textContent = String(entry.name ?? "");
        const info = document.createElement("div");
        info.className = "library-item-info";
        info.textContent = libraryInfo(entry);
        item.append(name, info);
        item.classList.toggle("selected", item.dataset.id === tab.selectedTuningId);
        item.addEventListener("click", () => loadLibraryEntry(String(entry.id)));
        return item;
    }));
}

async function loadEmbeddedTunings() {
    try {
        const list = parsed(await native.getEmbeddedTuningList());
        if (!Array.isArray(list))
            throw new Error("the tuning list is not an array");
        tab.embeddedTunings = list.filter((t) => t && typeof t === "object");
        console.log("[Library] Loaded", tab.embeddedTunings.length, "embedded tunings");
        renderLibraryList();
    } catch (error) {
        console.error("[Library] Failed to load tunings:", error);
    }
}

async function loadLibraryEntry(id) {
    try {
        if ((await native.loadEmbeddedTuning(id)) !== true)
            return;
        // The entry is marked as soon as the engine took it, and stays marked when the list is
        // drawn again (a filter change), whatever the reading of the new scale does after.
        tab.selectedTuningId = id;
        for (const item of document.querySelectorAll("#library-list .library-item"))
            item.classList.toggle("selected", item.dataset.id === id);
        await refreshTuningState();
    } catch (error) {
        console.error("[Library] Failed to load tuning:", error);
    }
}

function bindLibrary() {
    byId("library-header")?.addEventListener("click", () => {
        const content = byId("library-content");
        const expanded = content.classList.toggle("expanded");
        byId("library-toggle")?.classList.toggle("expanded", expanded);
        if (expanded && tab.embeddedTunings.length === 0)
            loadEmbeddedTunings();
    });
    const filter = byId("library-filter");
    filter?.addEventListener("change", () => {
        tab.libraryFilter = filter.value;
        renderLibraryList();
    });
}

// ---------------------------------------------------------------------------------------------
// Scale generator

function renderGeneratorInputs() {
    const box = byId("generator-inputs");
    if (!box)
        return;
    box.replaceChildren(...generatorRows[tab.generatorType].map((field) => {
        const row = document.createElement("div");
        row.className = "gen-row";
        const label = document.createElement("label");
        label.htmlFor = field.id;
        label.textContent = field.label;
        const input = document.createElement("input");
        input.type = "number";
        input.id = field.id;
        input.value = String(field.value);
        input.min = String(field.min);
        input.max = String(field.max);
        if (field.step !== undefined)
            input.step = String(field.step);
        row.append(label, input);
        return row;
    }));
}

// A generator field: its initial value when missing, empty or not a finite number.
function readField(field) {
    const text = byId(field.id)?.value ?? "";
    const value = field.integer ? parseInt(text, 10) : parseFloat(text);
    return text.trim() !== "" && Number.isFinite(value) ? value : field.value;
}

/**
 * The native call and the name of a generated scale. The name is made from what the generator
 * really used: the native side clamps its arguments, so the divisions and period of an EDO are
 * read off the list it returned, and the harmonics and the rank-2 generator take the same clamps.
 */
export const generators = {
    edo: {
        call: ([divisions, period]) => native.generateEDO(divisions, period),
        name: (_, list) => {
            const divisions = list.length - 1;
            const period = list[list.length - 1];
            return `${divisions}-EDO` + (Math.abs(period - 1200) > 0.1 ? ` (${period.toFixed(0)}${cent})` : "");
        },
    },
    harmonic: {
        call: ([start, end]) => native.generateHarmonicSeries(start, end),
        name: ([start, end]) => {
            const low = Math.min(32, Math.max(1, start));
            const high = Math.max(low + 1, Math.min(64, end));
            return `Harmonics ${low}-${high}`;
        },
    },
    rank2: {
        call: ([generator, period, count]) => native.generateRank2(generator, period, count),
        name: ([generator, period], list) => {
            const g = Math.max(1, Math.min(period - 1, generator));
            return `Rank-2 (${g.toFixed(1)}${cent}, ${list.length - 1} notes)`;
        },
    },
};

async function generateScale() {
    const type = tab.generatorType;
    const values = generatorRows[type].map(readField);
    try {
        const text = await generators[type].call(values);
        const list = centsListOf(text);
        if (!list || list.length < 2)
            throw new Error("the generator returned no scale");
        const name = generators[type].name(values, list);
        if ((await native.applyGeneratedScale(typeof text === "string" ? text : JSON.stringify(list), name)) === true) {
            await loadIntervalsFromBackend();
            setScaleName(name);
        }
    } catch (error) {
        console.error("[Tuning] Generate failed:", error);
    }
}

function bindGenerator() {
    byId("generator-header")?.addEventListener("click", () => {
        const expanded = byId("generator-content").classList.toggle("expanded");
        byId("generator-toggle")?.classList.toggle("expanded", expanded);
    });
    const type = byId("generator-type");
    type?.addEventListener("change", () => {
        tab.generatorType = generatorRows[type.value] ? type.value : "edo";
        renderGeneratorInputs();
    });
    renderGeneratorInputs();
    byId("btn-generate")?.addEventListener("click", generateScale);
}

// ---------------------------------------------------------------------------------------------

async function initializeTuning() {
    await loadIntervalsFromBackend();
    await updateScaleNameDisplay();
    try {
        const stretch = await native.getOctaveStretch();
        if (Number.isFinite(stretch))
            showStretch(stretch);
    } catch {
        // the slider keeps the relay's value
    }
    console.log("[Tuning] System ready");
}

// A preset, host automation or the tab's own tonic step changes the tuning preset or the tonic
// on the plug-in side; the tab reads the scale again shortly after (once per burst of changes).
function followTuningParameters() {
    let timer = 0;
    const later = () => {
        clearTimeout(timer);
        timer = setTimeout(refreshTuningState, 150);
    };
    for (const id of ["tuningPreset", "tonic"])
        Juce.getSliderState(id)?.valueChangedEvent.addListener(later);
}

/** Starts the Tuning tab. */
export function initTuningTab() {
    console.log("[Tuning] Initializing tuning system...");
    for (const name of nativeNames)
        native[name] = Juce.getNativeFunction(name);

    initTuningViews();
    bindReferenceKnob();
    bindStretch();
    bindFileButtons();
    bindLibrary();
    bindGenerator();

    window.refreshTuningState = refreshTuningState;
    window.setNoteActive = setNoteActive;
    window.setNoteInactive = setNoteInactive;
    window.setVizMode = setVizMode;

    setTimeout(async () => {
        await initializeTuning();
        followTuningParameters();
    }, 300);
}
