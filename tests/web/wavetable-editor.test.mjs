// The Wavetable tab in headless Chromium against a stateful fake of the plug-in's edit copy:
// entering and leaving the tab, frame selection, bar edits, operations, undo and redo, saving,
// and the questions asked before unsaved edits would be lost. Harness: harness/page-harness.mjs.
import { test } from "node:test";
import assert from "node:assert/strict";

import { usePageHarness } from "./harness/page-harness.mjs";
import { numberArray } from "./harness/native-answers.mjs";

const harness = usePageHarness();
const HARMONICS = 1024;
const MAX_STEPS = 50;

/** One frame's harmonic amplitudes (index = harmonic, 0 unused). */
function frameOf(amplitude) {
    const h = new Array(HARMONICS + 1).fill(0);
    for (let k = 1; k <= HARMONICS; ++k)
        h[k] = amplitude(k);
    return { h, reversed: false };
}

/** A table of `count` frames: frame f rolls off from harmonic 2 + 3f upward. */
function sweepTable(count) {
    return Array.from({ length: count }, (_, f) => frameOf((k) => (k <= 2 + 3 * f ? 1 / k : 0.15 / k)));
}

const cloneFrames = (frames) => frames.map((fr) => ({ h: fr.h.slice(), reversed: fr.reversed }));

/**
 * The plug-in's edit copy as the native functions show it: a copy of the oscillator's table made
 * on start, magnitudes read relative to the strongest shown harmonic, writes in units of the
 * frame's strongest harmonic as last read (or, once the frame has changed otherwise, as it is
 * before the write) that clear the harmonics above those written, the six operations, an undo
 * history of whole frames, and a user library.
 */
class FakeEditCopy {
    constructor({ tables = [sweepTable(16), sweepTable(4)], userTables = [] } = {}) {
        this.tables = tables;
        this.copy = null;
        this.editing = -1;
        this.undoSteps = [];
        this.redoSteps = [];
        // Per frame: the strongest harmonic as last read or written, and the frame it belongs to.
        this.scales = [];
        this.library = [...userTables];
        this.plays = ["factory", "factory"];
        this.failSave = false;
        this.calls = [];
    }

    frames() { return this.copy ? cloneFrames(this.copy) : null; }

    isFrame(f) { return this.copy !== null && Number.isInteger(f) && f >= 0 && f < this.copy.length; }

    waveform(f, count = 256) {
        const { h, reversed } = this.copy[f];
        const total = h.reduce((a, b) => a + b, 0) || 1;
        return Array.from({ length: count }, (_, i) => {
            let v = 0;
            for (let k = 1; k <= 64; ++k)
                if (h[k] !== 0)
                    v += h[k] * Math.sin((2 * Math.PI * k * i) / count);
            return (reversed ? -v : v) / total;
        });
    }

    harmonics(f, n) {
        const count = Math.min(n, HARMONICS);
        const values = this.copy[f].h.slice(1, count + 1);
        const peak = Math.max(...values);
        return peak > 0 ? values.map((v) => v / peak) : values;
    }

    strongest(f) { return Math.max(...this.copy[f].h.slice(1)) || 1; }

    /** A read as the page makes one: it also fixes what a value of 1 means in the next writes. */
    read(f, n) {
        this.scales[f] = { strongest: this.strongest(f), frame: JSON.stringify(this.copy[f]) };
        return this.harmonics(f, n);
    }

    keep(frames) {
        const unique = [...new Set(frames.filter((f) => this.isFrame(f)))];
        return { frames: unique, data: unique.map((f) => ({ h: this.copy[f].h.slice(), reversed: this.copy[f].reversed })) };
    }

    restore(step) {
        step.frames.forEach((f, i) => { this.copy[f] = { h: step.data[i].h.slice(), reversed: step.data[i].reversed }; });
    }

    answers() {
        const log = (name, fn) => (params) => { this.calls.push([name, ...params]); return fn(params); };
        return {
            startWavetableEditor: log("startWavetableEditor", ([osc = 0]) => {
                this.editing = osc === 0 ? 0 : 1;
                this.copy = cloneFrames(this.tables[this.editing]);
                this.undoSteps = [];
                this.redoSteps = [];
                this.scales = [];
                this.plays[this.editing] = "copy";
                return `{"numFrames":${this.copy.length},"harmonics":${numberArray(this.read(0, 128), 4)}}`;
            }),
            stopWavetableEditor: log("stopWavetableEditor", () => {
                if (this.editing >= 0)
                    this.plays[this.editing] = "factory";
                this.editing = -1;
                this.copy = null;
                this.scales = [];
                this.undoSteps = [];
                this.redoSteps = [];
                return true;
            }),
            getFrameHarmonics: log("getFrameHarmonics", ([f, n]) =>
                (this.isFrame(f) && n > 0 ? numberArray(this.read(f, n), 4) : null)),
            getEditorFrameWaveform: log("getEditorFrameWaveform", ([f]) => (this.isFrame(f) ? numberArray(this.waveform(f), 4) : null)),
            getAllEditorFrameWaveforms: log("getAllEditorFrameWaveforms", ([points = 64]) =>
                (this.copy ? "[" + this.copy.map((_, f) => numberArray(this.waveform(f, points), 3)).join(",") + "]" : "[]")),
            setFrameHarmonics: log("setFrameHarmonics", ([f, json]) => {
                const values = JSON.parse(json);
                if (!this.isFrame(f) || !Array.isArray(values) || values.length === 0)
                    return null;
                const kept = this.scales[f];
                const reference = kept && kept.frame === JSON.stringify(this.copy[f]) ? kept.strongest : this.strongest(f);
                const h = this.copy[f].h;
                const used = Math.min(values.length, HARMONICS);
                for (let k = 1; k <= HARMONICS; ++k)
                    h[k] = k <= used ? values[k - 1] * reference : 0;
                this.scales[f] = { strongest: reference, frame: JSON.stringify(this.copy[f]) };
                return numberArray(this.waveform(f), 4);
            }),
            applyFrameOperation: log("applyFrameOperation", ([op, json, parameter]) => this.operate(op, JSON.parse(json), parameter)),
            saveEditedWavetable: log("saveEditedWavetable", ([name]) => {
                if (this.failSave || !this.copy)
                    return '{"success":false}';
                if (!this.library.includes(name))
                    this.library.push(name);
                return `{"success":true,"name":${JSON.stringify(name)}}`;
            }),
            getUserWavetableList: log("getUserWavetableList", () => JSON.stringify([...this.library].sort())),
            getActiveOscInfo: log("getActiveOscInfo", ([osc = 0]) => {
                const plays = this.plays[osc === 0 ? 0 : 1];
                const frames = this.tables[osc === 0 ? 0 : 1].length;
                return plays === "factory"
                    ? `{"isUser":false,"factoryIndex":0,"name":"Saw","numFrames":${frames}}`
                    : `{"isUser":true,"name":${JSON.stringify(plays === "copy" ? "" : plays)},"numFrames":${frames}}`;
            }),
            selectUserWavetable: log("selectUserWavetable", ([osc, name]) => {
                if (this.library.includes(name))
                    this.plays[osc === 0 ? 0 : 1] = name;
                return true;
            }),
        };
    }

    operate(op, frames, parameter) {
        if (!this.copy)
            return false;
        const listed = frames.filter((f) => this.isFrame(f));
        switch (op) {
            case "keepUndoStep": {
                const step = this.keep(frames);
                if (step.frames.length === 0)
                    return false;
                this.undoSteps.push(step);
                if (this.undoSteps.length > MAX_STEPS)
                    this.undoSteps.shift();
                this.redoSteps = [];
                return true;
            }
            case "undo":
            case "redo": {
                const [from, to] = op === "undo" ? [this.undoSteps, this.redoSteps] : [this.redoSteps, this.undoSteps];
                if (from.length === 0)
                    return false;
                const step = from.pop();
                to.push(this.keep(step.frames));
                this.restore(step);
                return true;
            }
            case "normalize":
                for (const f of listed) {
                    const peak = Math.max(...this.copy[f].h);
                    this.copy[f].h = this.copy[f].h.map((v) => v / peak);
                }
                return true;
            case "normalizeGlobal": {
                const peak = Math.max(...listed.map((f) => Math.max(...this.copy[f].h)));
                for (const f of listed)
                    this.copy[f].h = this.copy[f].h.map((v) => v / peak);
                return true;
            }
            case "fade":
                for (const f of listed)
                    this.copy[f].h = this.copy[f].h.map((v, k) => v * (1 - (parameter ?? 10) / 100 / (k || 1)));
                return true;
            case "reverse":
                for (const f of listed)
                    this.copy[f].reversed = !this.copy[f].reversed;
                return true;
            case "reverseOrder": {
                const sorted = [...frames].sort((a, b) => a - b);
                for (let i = 0; i < Math.floor(sorted.length / 2); ++i) {
                    const [a, b] = [sorted[i], sorted[sorted.length - 1 - i]];
                    if (this.isFrame(a) && this.isFrame(b))
                        [this.copy[a], this.copy[b]] = [this.copy[b], this.copy[a]];
                }
                return true;
            }
            case "smooth": {
                const kc = Math.max(Math.trunc(Math.min(1, Math.max(0, parameter ?? 0.5)) * 1024), 1);
                for (const f of listed)
                    this.copy[f].h = this.copy[f].h.map((v, k) => (k >= kc ? (v * kc) / k : v));
                return true;
            }
            default:
                return false;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Page helpers

async function openEditor({ fake = new FakeEditCopy(), answers = {}, enter = true, realSelectors = false } = {}) {
    const opened = await harness.open({ answers: { ...fake.answers(), ...answers } });
    const { page, native } = opened;
    // Animation frames run only when a test says so (waits poll by time); the dropdowns' refresh
    // is counted.
    await page.evaluate((countOnly) => {
        window.__frames = [];
        window.requestAnimationFrame = (callback) => window.__frames.push(callback);
        window.__selectorRefreshes = 0;
        if (countOnly)
            window.refreshAllSelectors = async () => { ++window.__selectorRefreshes; };
    }, !realSelectors);
    if (enter) {
        await page.click('.tab[data-tab="wavetable"]');
        await native.settle();
    }
    return { ...opened, fake };
}

/** Settles until `condition` (sync or async) holds: for chains of calls that go on after a reply. */
async function until(native, condition, timeoutMs = 5000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
        await native.settle();
        if (await condition())
            return;
        if (Date.now() > deadline)
            throw new Error("condition not reached: " + condition);
        // The chain goes on with the page's next call.
        await Promise.race([native.nextMessage(), new Promise((resolve) => setTimeout(resolve, Math.max(0, deadline - Date.now())))]);
    }
}

const runAnimationFrames = (page) => page.evaluate(() => {
    const callbacks = window.__frames.splice(0);
    callbacks.forEach((callback) => callback(performance.now()));
    return callbacks.length;
});

const editorState = (page) => page.evaluate(() => {
    const s = window.WavetableEditor.state;
    return { numFrames: s.numFrames, selectedFrames: s.selectedFrames.slice(), activeFrame: s.activeFrame,
             bins: s.currentHarmonics.length, numBins: s.numBins, editorActive: s.editorActive,
             undo: s.undoStack.length, redo: s.redoStack.length };
});

/** Clicks thumbnail `frame` where it is on screen now (the strip may be scrolled). */
async function clickFrame(page, frame, modifiers = []) {
    const box = await page.evaluate(() => {
        const r = document.getElementById("wt-frame-strip").getBoundingClientRect();
        return { x: r.left, y: r.top };
    });
    for (const key of modifiers)
        await page.keyboard.down(key);
    await page.mouse.click(box.x + 2 + frame * 54 + 26, box.y + 30);
    for (const key of modifiers)
        await page.keyboard.up(key);
}

/** The screen point of bar `bar` at height `level` (0 … 1) with `n` bars shown. */
async function barPoint(page, bar, level, n) {
    const r = await page.evaluate(() => {
        const b = document.getElementById("wt-harmonic-canvas").getBoundingClientRect();
        return { x: b.left, y: b.top, w: b.width, h: b.height };
    });
    return { x: r.x + 2 + (bar + 0.5) * ((r.w - 4) / n), y: r.y + 2 + (1 - level) * (r.h - 4) };
}

/** A drag over the bars: press on the first point, move through the rest, release. */
async function dragBars(page, points) {
    await page.mouse.move(points[0].x, points[0].y);
    await page.mouse.down();
    for (const p of points.slice(1))
        await page.mouse.move(p.x, p.y);
    await page.mouse.up();
}

// The native functions the editor calls (the page's other modules call their own as well).
const editorFunctions = new Set(["startWavetableEditor", "stopWavetableEditor", "getEditorFrameWaveform", "getFrameHarmonics",
                                 "setFrameHarmonics", "applyFrameOperation", "saveEditedWavetable", "getAllEditorFrameWaveforms",
                                 "selectUserWavetable", "getUserWavetableList"]);
const editorCalls = (native) => native.invokes().filter((c) => editorFunctions.has(c.name));
const sentHarmonics = (native) => native.invokes("setFrameHarmonics").map((c) => [c.params[0], JSON.parse(c.params[1])]);
const frameOperations = (native) => native.invokes("applyFrameOperation").map((c) => c.params);
const isOpen = (page, id) => page.evaluate((i) => document.getElementById(i).classList.contains("active"), id);
const activeTab = (page) => page.evaluate(() => document.querySelector(".tab.active")?.dataset.tab);

// ---------------------------------------------------------------------------------------------
// Entering and leaving

test("entering the tab starts an edit of the chosen oscillator and loads frame 0 and every thumbnail", async () => {
    const fake = new FakeEditCopy({ tables: [sweepTable(1), sweepTable(4)] });
    const { page, native, pageErrors } = await openEditor({ fake, enter: false });
    assert.deepEqual(editorCalls(native).filter((c) => c.name !== "getUserWavetableList"), [],
                     "nothing is asked before the tab is shown");

    native.clearLog();
    await page.click('.tab[data-tab="wavetable"]');
    await native.settle();
    const names = editorCalls(native).map((c) => [c.name, ...c.params]);
    assert.deepEqual(names, [
        ["startWavetableEditor", 0],
        ["getAllEditorFrameWaveforms", 32],
        ["getFrameHarmonics", 0, 128],
        ["getEditorFrameWaveform", 0],
    ]);
    // A one-frame table: a single thumbnail, numbered 0, selected and active; 128 bars.
    assert.deepEqual(await editorState(page), { numFrames: 1, selectedFrames: [0], activeFrame: 0, bins: 128, numBins: 128,
                                                editorActive: true, undo: 0, redo: 0 });
    assert.equal(await page.evaluate(() => document.getElementById("wt-frame-strip").getBoundingClientRect().height), 80);

    // Choosing the tab again while it is shown starts nothing new.
    native.clearLog();
    await page.click('.tab[data-tab="wavetable"]');
    await native.settle();
    assert.deepEqual(editorCalls(native), []);
    assert.deepEqual(pageErrors, []);
});

test("without native functions or with a start error the tab stays idle", async () => {
    const cases = [
        { name: "no native functions", setup: (page) => page.evaluate(() => { window.JuceGetNativeFunction = undefined; }), calls: [] },
        { name: "start error", answers: { startWavetableEditor: '{"error":"Failed to load table"}' }, calls: ["startWavetableEditor"] },
        { name: "empty start reply", answers: { startWavetableEditor: null }, calls: ["startWavetableEditor"] },
    ];
    for (const c of cases) {
        const { page, native, pageErrors } = await openEditor({ answers: c.answers ?? {}, enter: false });
        await c.setup?.(page);
        native.clearLog();
        await page.click('.tab[data-tab="wavetable"]');
        await native.settle();
        assert.deepEqual(editorCalls(native).map((i) => i.name), c.calls, c.name);
        const s = await editorState(page);
        assert.equal(s.editorActive, false, c.name);
        assert.equal(s.numFrames, 0, c.name);
        // Nothing reacts: a click on the strip or an operation asks nothing.
        await page.click("#wt-op-normalize");
        await page.click("#wt-op-save");
        await native.settle();
        assert.deepEqual(editorCalls(native).map((i) => i.name), c.calls, c.name);
        assert.equal(await isOpen(page, "wt-save-modal-overlay"), false, c.name);
        assert.deepEqual(pageErrors, [], c.name);
    }
});

test("leaving the tab ends the edit and clears the history; coming back starts over at frame 0", async () => {
    const { page, native, fake } = await openEditor();
    await clickFrame(page, 5);
    await page.click("#wt-op-reverse");
    await native.settle();
    await page.click("#wt-op-save");
    await page.click("#wt-save-confirm");
    await native.settle();
    assert.equal((await editorState(page)).undo, 1);

    native.clearLog();
    await page.click('.tab[data-tab="synth"]');
    await until(native, async () => fake.plays[0] === "Edited Wavetable" && await page.evaluate(() => window.__selectorRefreshes) >= 2);
    assert.equal(await activeTab(page), "synth", "saved edits leave without a question");
    assert.deepEqual(editorCalls(native).map((c) => [c.name, ...c.params]),
                     [["stopWavetableEditor"], ["selectUserWavetable", 0, "Edited Wavetable"]]);
    assert.equal(fake.plays[0], "Edited Wavetable", "the saved table keeps playing on oscillator A");
    assert.ok(await page.evaluate(() => window.__selectorRefreshes) >= 2, "the dropdowns heard of the save and of the choice");
    const after = await editorState(page);
    assert.deepEqual([after.editorActive, after.undo, after.redo], [false, 0, 0]);

    // The key listeners are gone with the tab.
    native.clearLog();
    await page.keyboard.press("Control+z");
    await native.settle();
    assert.deepEqual(editorCalls(native), []);

    await page.click('.tab[data-tab="wavetable"]');
    await native.settle();
    assert.deepEqual(editorCalls(native).map((c) => c.name).slice(0, 1), ["startWavetableEditor"]);
    const again = await editorState(page);
    assert.deepEqual([again.editorActive, again.selectedFrames, again.activeFrame, again.undo], [true, [0], 0, 0]);
    assert.equal(await page.evaluate(() => document.getElementById("wt-undo-btn").disabled), true);
});

// ---------------------------------------------------------------------------------------------
// Unsaved edits are never thrown away without a question

test("unsaved edits: leaving the tab or changing the oscillator asks first, in the page", async () => {
    const cases = [
        { name: "tab, keep editing", leave: (p) => p.click('.tab[data-tab="mod"]'), answer: "#wt-unsaved-cancel",
          expect: { tab: "wavetable", osc: 0, stopped: false, saved: null } },
        { name: "tab, Escape", leave: (p) => p.click('.tab[data-tab="mod"]'), answer: "Escape",
          expect: { tab: "wavetable", osc: 0, stopped: false, saved: null } },
        { name: "tab, discard", leave: (p) => p.click('.tab[data-tab="mod"]'), answer: "#wt-unsaved-discard",
          expect: { tab: "mod", osc: 0, stopped: true, saved: null } },
        { name: "tab, save", leave: (p) => p.click('.tab[data-tab="mod"]'), answer: "#wt-unsaved-save", saveAs: "Keeper",
          expect: { tab: "mod", osc: 0, stopped: true, saved: "Keeper" } },
        { name: "oscillator, keep editing", leave: (p) => p.click('.wt-osc-btn[data-osc="1"]'), answer: "#wt-unsaved-cancel",
          expect: { tab: "wavetable", osc: 0, stopped: false, saved: null } },
        { name: "oscillator, discard", leave: (p) => p.click('.wt-osc-btn[data-osc="1"]'), answer: "#wt-unsaved-discard",
          expect: { tab: "wavetable", osc: 1, stopped: true, saved: null } },
        { name: "oscillator, save", leave: (p) => p.click('.wt-osc-btn[data-osc="1"]'), answer: "#wt-unsaved-save", saveAs: "Osc A Edit",
          expect: { tab: "wavetable", osc: 1, stopped: true, saved: "Osc A Edit" } },
    ];
    for (const c of cases) {
        const { page, native, fake } = await openEditor();
        const p = await barPoint(page, 3, 0.7, 128);
        await page.mouse.click(p.x, p.y);
        // The bar edit is written on the next animation frame: wait until the page counts it.
        await page.waitForFunction(() => window.WavetableEditor.state.unsaved === true, null, { polling: 20 });
        await native.settle();
        const edited = fake.frames();
        native.clearLog();

        await c.leave(page);
        await native.settle();
        assert.equal(await isOpen(page, "wt-unsaved-modal-overlay"), true, c.name);
        assert.deepEqual(editorCalls(native).map((i) => i.name), [], `${c.name}: nothing ends before the answer`);
        assert.equal(await activeTab(page), "wavetable", c.name);

        if (c.answer === "Escape")
            await page.keyboard.press("Escape");
        else
            await page.click(c.answer);
        if (c.saveAs) {
            assert.equal(await isOpen(page, "wt-save-modal-overlay"), true, c.name);
            await page.fill("#wt-save-name-input", c.saveAs);
            await page.keyboard.press("Enter");
        }
        // A save, a stop, a choice and a start are a chain of calls: wait until it ran through.
        await page.waitForFunction(({ tab, osc }) => {
            const s = window.WavetableEditor.state;
            return document.querySelector(".tab.active")?.dataset.tab === tab && s.activeOsc === osc
                   && s.editorActive === (tab === "wavetable");
        }, c.expect, { polling: 20 });
        await native.settle();

        assert.equal(await isOpen(page, "wt-unsaved-modal-overlay"), false, c.name);
        assert.equal(await activeTab(page), c.expect.tab, c.name);
        const s = await page.evaluate(() => window.WavetableEditor.state.activeOsc);
        assert.equal(s, c.expect.osc, c.name);
        const calls = editorCalls(native).map((i) => i.name);
        assert.equal(calls.includes("stopWavetableEditor"), c.expect.stopped, c.name);
        if (!c.expect.stopped)
            assert.deepEqual(fake.frames(), edited, `${c.name}: the edits are still there`);
        if (c.expect.saved) {
            assert.ok(calls.indexOf("saveEditedWavetable") < calls.indexOf("stopWavetableEditor"), `${c.name}: saved before the edit ended`);
            assert.equal(fake.plays[0], c.expect.saved, `${c.name}: oscillator A plays what was saved`);
        } else {
            assert.equal(calls.includes("selectUserWavetable"), false, c.name);
        }
        if (c.expect.osc === 1)
            assert.deepEqual(native.invokes("startWavetableEditor").at(-1).params, [1], c.name);
    }
});

test("nothing unsaved: leaving and switching oscillators ask nothing, and the stop comes before the next start", async () => {
    const { page, native } = await openEditor();
    await clickFrame(page, 2);
    await native.settle();
    native.clearLog();
    await page.click('.wt-osc-btn[data-osc="1"]');
    await until(native, () => page.evaluate(() => window.WavetableEditor.state.editorActive && window.WavetableEditor.state.numFrames === 4));
    assert.equal(await isOpen(page, "wt-unsaved-modal-overlay"), false);
    assert.deepEqual(editorCalls(native).slice(0, 2).map((c) => [c.name, ...c.params]), [["stopWavetableEditor"], ["startWavetableEditor", 1]]);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll(".wt-osc-btn.active")].map((b) => b.dataset.osc)), ["1"]);
    assert.equal((await editorState(page)).numFrames, 4);

    // The same oscillator again does nothing.
    native.clearLog();
    await page.click('.wt-osc-btn[data-osc="1"]');
    await native.settle();
    assert.deepEqual(editorCalls(native), []);
});

// ---------------------------------------------------------------------------------------------
// Selection and operations

test("selections reach the operations in the order they were made, with the operations' defaults", async () => {
    const cases = [
        { name: "shift range", clicks: [[3], [6, "Shift"]], button: "normalize", sent: ["normalize", "[3,4,5,6]"], active: 6 },
        { name: "shift range downward", clicks: [[9], [7, "Shift"]], button: "normalizeGlobal", sent: ["normalizeGlobal", "[9,7,8]"], active: 7 },
        { name: "ctrl adds", clicks: [[7], [5, "Control"], [2, "Control"]], button: "fade", sent: ["fade", "[7,5,2]", 10], active: 2 },
        { name: "meta adds", clicks: [[1], [4, "Meta"]], button: "smooth", sent: ["smooth", "[1,4]", 0.5], active: 4 },
        { name: "ctrl on a selected frame keeps it", clicks: [[7], [5, "Control"], [7, "Control"]], button: "reverse", sent: ["reverse", "[5,7]"], active: 7 },
        { name: "plain click selects one", clicks: [[7], [5, "Control"], [3]], button: "reverseOrder", sent: ["reverseOrder", "[3]"], active: 3 },
        { name: "start selection", clicks: [], button: "reverse", sent: ["reverse", "[0]"], active: 0 },
        { name: "click past the last frame ignored", clicks: [[4], [40]], button: "normalize", sent: ["normalize", "[4]"], active: 4 },
    ];
    for (const c of cases) {
        const { page, native } = await openEditor();
        for (const [frame, key] of c.clicks)
            await clickFrame(page, frame, key ? [key] : []);
        await native.settle();
        native.clearLog();
        await page.click(`#wt-op-${c.button}`);
        await native.settle();
        const list = c.sent[1];
        assert.deepEqual(frameOperations(native).slice(0, 2), [["keepUndoStep", list], c.sent], c.name);
        // The operation is followed by a reload of the active frame and all thumbnails.
        assert.deepEqual(editorCalls(native).slice(2).map((i) => [i.name, i.params[0]]).sort(),
                         [["getAllEditorFrameWaveforms", 32], ["getEditorFrameWaveform", c.active], ["getFrameHarmonics", c.active]], c.name);
        assert.equal((await editorState(page)).activeFrame, c.active, c.name);
        assert.equal(native.invokes("setFrameHarmonics").length, 0, `${c.name}: clicks send no harmonics`);
    }
});

test("with 256 frames and the strip scrolled, a click selects the frame under the pointer", async () => {
    const fake = new FakeEditCopy({ tables: [sweepTable(256), sweepTable(2)] });
    const { page, native } = await openEditor({ fake });
    const width = await page.evaluate(() => document.getElementById("wt-frame-strip").getBoundingClientRect().width);
    assert.equal(width, 256 * 54 + 2);
    await page.evaluate(() => { document.getElementById("wt-frame-strip-container").scrollLeft = 200 * 54; });
    const visibleFirst = await page.evaluate(() => Math.ceil(document.getElementById("wt-frame-strip-container").scrollLeft / 54));
    await clickFrame(page, visibleFirst + 2);
    await native.settle();
    assert.equal((await editorState(page)).activeFrame, visibleFirst + 2);
    assert.deepEqual(native.invokes("getFrameHarmonics").at(-1).params, [visibleFirst + 2, 128]);
});

// ---------------------------------------------------------------------------------------------
// Bar edits

test("a bar drag sends one write per animation frame and one on release; a release without a drag sends none", async () => {
    const { page, native } = await openEditor();
    native.clearLog();
    const points = await Promise.all([0.9, 0.8, 0.7, 0.6, 0.5].map((level, i) => barPoint(page, 10 + i, level, 128)));

    await page.mouse.move(points[0].x, points[0].y);
    await page.mouse.down();
    for (const p of points.slice(1))
        await page.mouse.move(p.x, p.y);
    await native.settle();
    assert.equal(sentHarmonics(native).length, 0, "nothing before the next animation frame");
    await runAnimationFrames(page);
    await native.settle();
    assert.equal(sentHarmonics(native).length, 1, "the whole burst went out as one write");

    const more = await barPoint(page, 20, 0.4, 128);
    await page.mouse.move(more.x, more.y);
    await page.mouse.move(more.x + 3, more.y - 3);
    await page.mouse.up();
    await native.settle();
    assert.equal(sentHarmonics(native).length, 2, "the release sends at once");
    await runAnimationFrames(page);
    await native.settle();
    assert.equal(sentHarmonics(native).length, 2, "the frame after the release has nothing left to send");

    const [frame, values] = sentHarmonics(native).at(-1);
    assert.equal(frame, 0);
    assert.equal(values.length, 128);
    for (const [i, level] of [0.9, 0.8, 0.7, 0.6, 0.5].entries())
        assert.ok(Math.abs(values[10 + i] - level) < 0.02, `bar ${10 + i}: ${values[10 + i]} for ${level}`);
    assert.deepEqual(frameOperations(native), [["keepUndoStep", "[0]"]], "one undo step for the whole drag");

    // A release elsewhere, buttons and the strip send no harmonics.
    native.clearLog();
    await page.mouse.click(600, 30);
    await clickFrame(page, 1);
    await page.click('.wt-bin-btn[data-bins="64"]');
    await runAnimationFrames(page);
    await native.settle();
    assert.equal(sentHarmonics(native).length, 0);
});

test("a single click sets one bar from the pointer height; with 32 bars the frame keeps only those", async () => {
    const cases = [
        { bins: 32, bar: 5, level: 0.75 },
        { bins: 128, bar: 100, level: 0.3 },
        { bins: 256, bar: 200, level: 1 },
    ];
    for (const c of cases) {
        const { page, native, fake } = await openEditor();
        await page.click(`.wt-bin-btn[data-bins="${c.bins}"]`);
        await native.settle();
        assert.equal((await editorState(page)).bins, c.bins, `${c.bins} bars shown`);
        const p = await barPoint(page, c.bar, c.level, c.bins);
        await page.mouse.click(p.x, p.y);
        await native.settle();
        const [, values] = sentHarmonics(native).at(-1);
        assert.equal(values.length, c.bins);
        assert.ok(Math.abs(values[c.bar] - c.level) < 0.02, `${values[c.bar]} for ${c.level}`);
        assert.equal(await page.evaluate(() => document.getElementById("wt-undo-btn").disabled), false);
        // The copy holds no harmonic above those shown.
        assert.ok(fake.copy[0].h.slice(c.bins + 1).every((v) => v === 0), `${c.bins}: higher harmonics cleared`);
    }
});

// ---------------------------------------------------------------------------------------------
// Undo and redo

test("undo and redo put back exactly what was there: bar edits with any bin count, and frame operations", async () => {
    // Frame 0 is strongest at harmonic 200: beyond every bin count but 256.
    const table = sweepTable(8);
    table[0] = frameOf((k) => (k === 200 ? 1 : k <= 40 ? 0.5 / k : 0));
    const fake = new FakeEditCopy({ tables: [table, sweepTable(2)] });
    const { page, native } = await openEditor({ fake });
    const states = [fake.frames()];
    const step = async (action) => { await action(); await native.settle(); states.push(fake.frames()); };

    await step(async () => {
        await page.click('.wt-bin-btn[data-bins="32"]');
        await native.settle();
        await dragBars(page, [await barPoint(page, 2, 0.9, 32), await barPoint(page, 3, 0.2, 32)]);
    });
    await step(async () => {
        await page.click('.wt-bin-btn[data-bins="128"]');
        await native.settle();
        await dragBars(page, [await barPoint(page, 60, 0.5, 128)]);
    });
    await step(async () => { await clickFrame(page, 2); await clickFrame(page, 5, ["Shift"]); await page.click("#wt-op-fade"); });
    await step(() => page.click("#wt-op-reverseOrder"));
    await step(() => page.click("#wt-op-normalizeGlobal"));
    await step(async () => { await clickFrame(page, 3); await page.click("#wt-op-reverse"); });
    await step(async () => { await clickFrame(page, 6); await page.click("#wt-op-smooth"); });
    for (let i = 1; i < states.length; ++i)
        assert.notDeepEqual(states[i], states[i - 1], `step ${i} changed the copy`);

    // Each undo brings back the state before its step, never anything new; redo walks forward again.
    for (let i = states.length - 2; i >= 0; --i) {
        await page.keyboard.press("Control+z");
        await native.settle();
        assert.deepEqual(fake.frames(), states[i], `undo to state ${i}`);
    }
    assert.equal(await page.evaluate(() => document.getElementById("wt-undo-btn").disabled), true);
    for (let i = 1; i < states.length; ++i) {
        await page.keyboard.press("Control+Shift+Z");
        await native.settle();
        assert.deepEqual(fake.frames(), states[i], `redo to state ${i}`);
    }
    assert.equal(await page.evaluate(() => document.getElementById("wt-redo-btn").disabled), true);

    // After an undo the bars show the restored frame (6, the smoothed one), read back at the bin
    // count now shown.
    await page.click("#wt-undo-btn");
    await native.settle();
    const shown = await page.evaluate(() => window.WavetableEditor.state.currentHarmonics.slice());
    assert.deepEqual(shown, fake.harmonics(6, 128).map((v) => Number(v.toFixed(4))));
    assert.deepEqual(fake.frames(), states.at(-2));
});

test("a stroke's repeated writes leave the frame as drawn, and undo and redo bring back what they kept", async () => {
    const fake = new FakeEditCopy();
    const { page, native } = await openEditor({ fake });
    const original = fake.frames();
    const strongest = fake.strongest(0);
    const asRead = (values) => values.map((v) => Number(v.toFixed(4)));   // the page reads 4 decimals
    const firstRead = asRead(fake.harmonics(0, 128));
    native.clearLog();

    // Bar 1 pressed at about half its height, the pointer moving down a pixel at a time inside
    // the bar, one animation frame after each move: the page sends its whole list every time.
    const p = await barPoint(page, 0, 0.5, 128);
    await page.mouse.move(p.x, p.y - 9);
    await page.mouse.down();
    await runAnimationFrames(page);
    for (let i = 1; i <= 9; ++i) {
        await page.mouse.move(p.x, p.y - 9 + i);
        await runAnimationFrames(page);
    }
    await page.mouse.up();
    await native.settle();

    const sends = sentHarmonics(native);
    assert.equal(sends.length, 11, "one send per animation frame and one on release");
    for (const [frame, values] of sends) {
        assert.equal(frame, 0);
        assert.deepEqual(values.slice(1), firstRead.slice(1), "every other bar as read, in the units it was read in");
    }
    const drawn = sends.at(-1)[1];
    assert.ok(Math.abs(drawn[0] - 0.5) < 0.02, `bar 1 at ${drawn[0]}`);
    // The frame is what was drawn, whatever the number of sends: the strongest harmonic as read is 1.
    const h = fake.copy[0].h;
    for (let k = 1; k <= 128; ++k)
        assert.ok(Math.abs(h[k] - drawn[k - 1] * strongest) < 1e-9, `harmonic ${k}: ${h[k]} for ${drawn[k - 1] * strongest}`);
    const afterStroke = fake.frames();

    // Undo brings back the frame it kept, and the page reads it again before anything else.
    native.clearLog();
    await page.keyboard.press("Control+z");
    await native.settle();
    assert.deepEqual(fake.frames(), original);
    assert.deepEqual(editorCalls(native).slice(0, 2).map((c) => [c.name, ...c.params]),
                     [["applyFrameOperation", "undo", "[]"], ["getFrameHarmonics", 0, 128]]);
    assert.deepEqual(await page.evaluate(() => window.WavetableEditor.state.currentHarmonics.slice()), firstRead);

    await page.keyboard.press("Control+Shift+Z");
    await native.settle();
    assert.deepEqual(fake.frames(), afterStroke);
    const reread = await page.evaluate(() => window.WavetableEditor.state.currentHarmonics.slice());
    assert.deepEqual(reread, asRead(fake.harmonics(0, 128)), "the bars show the frame as it is after the redo");

    // A stroke after that is in the units of the new read: bar 6 at 0.2 of the strongest harmonic now.
    const now = fake.strongest(0);
    const q = await barPoint(page, 5, 0.2, 128);
    await page.mouse.click(q.x, q.y);
    await native.settle();
    const sent = sentHarmonics(native).at(-1)[1];
    for (let k = 1; k <= 128; ++k)
        assert.ok(Math.abs(fake.copy[0].h[k] - sent[k - 1] * now) < 1e-9, `harmonic ${k} after the second stroke`);
    assert.ok(Math.abs(fake.copy[0].h[6] / now - 0.2) < 0.02);
    assert.ok(Math.abs(fake.copy[0].h[1] - afterStroke[0].h[1]) < 1e-4 * strongest, "the first stroke's bar stays as drawn");
});

test("only the last 50 edits can be undone, and a new edit drops the redo history", async () => {
    const { page, native, fake } = await openEditor();
    const original = fake.frames();
    const states = [original];
    for (let i = 0; i < 51; ++i) {
        const p = await barPoint(page, i % 20, 0.2 + (i % 7) / 10, 128);
        await page.mouse.click(p.x, p.y);
        await native.settle();
        states.push(fake.frames());
    }
    assert.equal((await editorState(page)).undo, 50);
    for (let i = 0; i < 55; ++i)
        await page.click("#wt-undo-btn", { force: true });
    await native.settle();
    assert.equal(frameOperations(native).filter((o) => o[0] === "undo").length, 50, "the button stops at 50");
    assert.deepEqual(fake.frames(), states[1], "the first edit is out of reach");
    assert.deepEqual(await editorState(page).then((s) => [s.undo, s.redo]), [0, 50]);

    await page.click("#wt-redo-btn");
    await native.settle();
    const p = await barPoint(page, 3, 0.5, 128);
    await page.mouse.click(p.x, p.y);
    await native.settle();
    assert.deepEqual(await editorState(page).then((s) => [s.undo, s.redo]), [2, 0]);
    assert.equal(await page.evaluate(() => document.getElementById("wt-redo-btn").disabled), true);
    assert.equal(fake.redoSteps.length, 0);
});

test("keyboard shortcuts for undo and redo, and when they do nothing", async () => {
    const cases = [
        { keys: "Control+z", sent: "undo" },
        { keys: "Meta+z", sent: "undo" },
        { keys: "Control+Shift+Z", sent: "redo", afterUndo: true },
        { keys: "Meta+Shift+Z", sent: "redo", afterUndo: true },
        { keys: "z", sent: null },
        { keys: "Control+y", sent: null, afterUndo: true },
        { keys: "Control+z", sent: null, dialog: true },
    ];
    for (const c of cases) {
        const { page, native } = await openEditor();
        const p = await barPoint(page, 4, 0.6, 128);
        await page.mouse.click(p.x, p.y);
        await native.settle();
        if (c.afterUndo) {
            await page.click("#wt-undo-btn");
            await native.settle();
        }
        if (c.dialog)
            await page.click("#wt-op-save");
        native.clearLog();
        await page.keyboard.press(c.keys);
        await native.settle();
        const sent = frameOperations(native).map((o) => o[0]);
        assert.deepEqual(sent, c.sent ? [c.sent] : [], c.keys);
    }
    const { page } = await openEditor();
    assert.deepEqual(await page.evaluate(() => [document.getElementById("wt-undo-btn").title, document.getElementById("wt-redo-btn").title]),
                     ["Undo (Ctrl+Z)", "Redo (Ctrl+Shift+Z)"]);
});

// ---------------------------------------------------------------------------------------------
// Saving

test("the save dialog offers the default name each time; empty names keep it open; Escape and Cancel close it", async () => {
    const { page, native } = await openEditor();
    const dialogState = () => page.evaluate(() => {
        const input = document.getElementById("wt-save-name-input");
        return { open: document.getElementById("wt-save-modal-overlay").classList.contains("active"), value: input.value,
                 focused: document.activeElement === input, selected: input.selectionEnd - input.selectionStart };
    });
    const cases = [
        { name: "empty", text: "", how: "button", open: true, saved: [] },
        { name: "spaces", text: "    ", how: "enter", open: true, saved: [] },
        { name: "escape", text: "Half typed", how: "escape", open: false, saved: [] },
        { name: "cancel", text: "Other", how: "cancel", open: false, saved: [] },
        { name: "trimmed", text: "  Bright Sweep  ", how: "enter", open: false, saved: ["Bright Sweep"] },
        { name: "forbidden characters", text: "A/B", how: "button", open: true, saved: [], message: true },
    ];
    for (const c of cases) {
        native.clearLog();
        await page.click("#wt-op-save");
        assert.deepEqual(await dialogState(), { open: true, value: "Edited Wavetable", focused: true, selected: 16 }, c.name);
        await page.fill("#wt-save-name-input", c.text);
        if (c.how === "button")
            await page.click("#wt-save-confirm");
        else if (c.how === "enter")
            await page.keyboard.press("Enter");
        else if (c.how === "escape")
            await page.keyboard.press("Escape");
        else
            await page.click("#wt-save-cancel");
        await native.settle();
        // An accepted name runs a chain of calls (the list, then the save) before the dialog closes.
        if (!c.open)
            await page.waitForFunction(() => !document.getElementById("wt-save-modal-overlay").classList.contains("active"),
                                       null, { timeout: 5000, polling: 20 }).catch(() => {});
        await native.settle();
        assert.equal((await dialogState()).open, c.open, c.name);
        assert.deepEqual(native.invokes("saveEditedWavetable").map((s) => s.params[0]), c.saved, c.name);
        if (c.message)
            assert.match(await page.textContent("#wt-save-message"), /cannot hold/, c.name);
        if (c.open)
            await page.click("#wt-save-cancel");
    }
});

test("a failed save says so and keeps the dialog open; an existing name is replaced only when confirmed", async () => {
    const fake = new FakeEditCopy({ userTables: ["Old Pad"] });
    const { page, native } = await openEditor({ fake });
    const p = await barPoint(page, 1, 0.5, 128);
    await page.mouse.click(p.x, p.y);
    await native.settle();

    fake.failSave = true;
    await page.click("#wt-op-save");
    await page.fill("#wt-save-name-input", "New Pad");
    await page.click("#wt-save-confirm");
    await native.settle();
    assert.equal(await isOpen(page, "wt-save-modal-overlay"), true);
    assert.match(await page.textContent("#wt-save-message"), /could not be saved/);
    assert.equal(await page.evaluate(() => window.WavetableEditor.state.unsaved), true, "still unsaved");
    assert.equal(await page.evaluate(() => window.__selectorRefreshes), 0);

    fake.failSave = false;
    native.clearLog();
    await page.fill("#wt-save-name-input", "Old Pad");
    await page.click("#wt-save-confirm");
    await native.settle();
    assert.equal(await isOpen(page, "wt-save-modal-overlay"), true);
    assert.match(await page.textContent("#wt-save-message"), /exists already/);
    assert.deepEqual(native.invokes("saveEditedWavetable"), [], "not written before the answer");
    assert.equal(await page.isVisible("#wt-save-replace"), true);

    // Another name is checked afresh; the same name replaced on request.
    await page.fill("#wt-save-name-input", "Old Pad");
    assert.equal(await page.isVisible("#wt-save-replace"), false);
    await page.click("#wt-save-confirm");
    await native.settle();
    await page.click("#wt-save-replace");
    await native.settle();
    assert.deepEqual(native.invokes("saveEditedWavetable").map((s) => s.params[0]), ["Old Pad"]);
    assert.equal(await isOpen(page, "wt-save-modal-overlay"), false);
    assert.equal(await page.evaluate(() => window.WavetableEditor.state.unsaved), false);
    assert.equal(await page.evaluate(() => window.__selectorRefreshes), 1, "both dropdowns re-read the list at once");
});

test("a saved table appears in both dropdowns at once and keeps playing on its oscillator after the tab", async () => {
    const fake = new FakeEditCopy({ userTables: ["Old Pad"] });
    const { page, native, pageErrors, consoleProblems } = await openEditor({ fake, realSelectors: true });
    const dropdowns = () => page.evaluate(() => ["select-oscATable", "select-oscBTable"].map((id) => {
        const select = document.getElementById(id);
        return { users: [...select.querySelectorAll("option[data-user-table]")].map((o) => o.dataset.userTable),
                 shown: select.options[select.selectedIndex]?.textContent };
    }));
    const p = await barPoint(page, 6, 0.8, 128);
    await page.mouse.click(p.x, p.y);
    await page.click("#wt-op-save");
    await page.fill("#wt-save-name-input", "Bright Sweep");
    await page.keyboard.press("Enter");
    await native.settle();
    // The refresh is a chain of calls per dropdown: wait until it ran through.
    const refreshed = (name) => page.waitForFunction((n) => ["select-oscATable", "select-oscBTable"].every((id) =>
        document.getElementById(id).querySelector(`option[data-user-table="${n}"]`)), name, { polling: 20 })
        .then(() => native.settle());
    await refreshed("Bright Sweep");
    const afterSave = await dropdowns();
    assert.deepEqual(afterSave.map((d) => d.users), [["Bright Sweep", "Old Pad"], ["Bright Sweep", "Old Pad"]]);
    assert.equal(afterSave[1].shown, "Saw", "oscillator B keeps its table");

    await page.click('.tab[data-tab="synth"]');
    await native.settle();
    await page.waitForFunction(() => document.getElementById("select-oscATable").selectedOptions[0]?.textContent === "Bright Sweep",
                               undefined, { polling: 20 });
    await native.settle();
    assert.deepEqual(fake.plays, ["Bright Sweep", "factory"]);
    assert.deepEqual((await dropdowns()).map((d) => d.shown), ["Bright Sweep", "Saw"]);
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(consoleProblems(), []);
});

// ---------------------------------------------------------------------------------------------
// The Synth tab's pictures after an edit

/**
 * The oscillators' pictures as the plug-in answers them: the edited oscillator reads as the edit
 * copy (every sample 0.5) while the edit runs; otherwise it reads as its factory table k, every
 * sample k / 100, k from the oscillator's Table parameter.
 */
function pictureAnswers(fake) {
    const factoryIndex = (osc, native) => Math.trunc(native.values.get(osc === 0 ? "oscATable" : "oscBTable"));
    const plays = (osc) => fake.plays[osc === 0 ? 0 : 1];
    return {
        getActiveOscFrame: ([osc = 0], native) =>
            numberArray(new Array(64).fill(plays(osc) === "copy" ? 0.5 : factoryIndex(osc, native) / 100), 4),
        getActiveOscInfo: ([osc = 0], native) => (plays(osc) === "copy"
            ? `{"isUser":true,"name":"","numFrames":16}`
            : `{"isUser":false,"factoryIndex":${factoryIndex(osc, native)},"name":"","numFrames":16}`),
        getPresetListWithCategories: JSON.stringify({ Pads: ["Glass Curtain"] }),
        // Glass Curtain sets oscillator A to Comb Sweep (table 20).
        loadPresetFromCategory: (params, native) => { native.setValue("oscATable", 20); return true; },
    };
}

test("when an edit ends, both pictures are read again after the stop and show what the oscillators play", async () => {
    const cases = [
        // [how the edit ends, what sets oscillator A's table while the tab is open, A's table after]
        ["the tab is left", async (page, native) => { native.setValue("oscATable", 3); await native.settle();
                                                      await page.click('.tab[data-tab="synth"]'); }, 3],
        ["the other oscillator is chosen", async (page, native) => { native.setValue("oscATable", 3); await native.settle();
                                                                     await page.click('.wt-osc-btn[data-osc="1"]'); }, 3],
        ["a preset is loaded", async (page) => { await page.click("#preset-display");
                                                 await page.click('.preset-menu-item[data-name="Glass Curtain"]'); }, 20],
        ["a preset is loaded over unsaved edits, which are discarded", async (page, native) => {
            const p = await barPoint(page, 3, 0.5, 128);
            await page.mouse.click(p.x, p.y);
            await until(native, () => page.evaluate(() => window.WavetableEditor.state.unsaved));
            await page.click("#preset-display");
            await page.click('.preset-menu-item[data-name="Glass Curtain"]');
            await native.settle();
            await page.click("#wt-unsaved-discard");
        }, 20],
    ];
    for (const [ending, act, tableAfter] of cases) {
        const fake = new FakeEditCopy();
        const { page, native, pageErrors } = await openEditor({ fake, answers: pictureAnswers(fake), realSelectors: true });
        const shownA = () => page.evaluate(() => ({ sample: window._wtSelectors[0].display.samples[0],
                                                    name: document.getElementById("select-oscATable").selectedOptions[0]?.textContent }));
        native.clearLog();
        await act(page, native);
        const expected = { sample: tableAfter / 100, name: tableAfter === 3 ? "Sine" : "Comb Sweep" };
        const restarts = ending.startsWith("a preset");
        const callNames = () => native.invokes().map((c) => c.name + (c.name === "getActiveOscFrame" ? c.params[0] : ""));
        // The end of an edit is a chain of calls (the stop, one oscillator's dropdown and picture,
        // then the other's, then for a preset the new start): wait for all of it, not only for A.
        const chainRan = () => {
            const calls = callNames();
            const stop = calls.indexOf("stopWavetableEditor");
            const after = stop < 0 ? [] : calls.slice(stop);
            return after.includes("getActiveOscFrame0") && after.includes("getActiveOscFrame1")
                && (!restarts || after.includes("startWavetableEditor"));
        };
        await until(native, async () => chainRan() && JSON.stringify(await shownA()) === JSON.stringify(expected), 20000)
            .catch(() => {});
        assert.deepEqual(await shownA(), expected, ending + ": oscillator A's picture and dropdown show what it plays");

        // Both pictures are fetched after the stop, and before any new edit starts.
        const calls = callNames();
        const stop = calls.indexOf("stopWavetableEditor");
        const restart = calls.indexOf("startWavetableEditor", stop);
        const between = calls.slice(stop, restart < 0 ? undefined : restart);
        assert.ok(stop >= 0, ending + ": the edit ends");
        assert.ok(between.includes("getActiveOscFrame0") && between.includes("getActiveOscFrame1"),
                  ending + ": both pictures are read between the stop and the next start: " + calls.join(" "));
        if (restarts) {
            await until(native, () => page.evaluate(() => window.WavetableEditor.state.editorActive), 20000).catch(() => {});
            assert.deepEqual(await page.evaluate(() => [window.WavetableEditor.state.editorActive, window.WavetableEditor.state.activeOsc]),
                             [true, 0], ending + ": a new edit of oscillator A runs on the preset's table");
        }
        assert.deepEqual(pageErrors, []);
    }
});

// ---------------------------------------------------------------------------------------------
// Drawing past the edges, quick strokes

test("a frame that peaks past ±1 stays inside the preview's box, below the preview's label, and inside its own thumbnail", async () => {
    // Waveforms at twice full scale, as an edit can leave them before a normalise.
    const loud = Array.from({ length: 256 }, (_, i) => 2 * Math.sin((2 * Math.PI * i) / 256));
    const outline = Array.from({ length: 32 }, (_, i) => (i % 2 === 0 ? 2 : -2));
    const { page, native } = await openEditor({
        answers: {
            getEditorFrameWaveform: numberArray(loud, 4),
            setFrameHarmonics: numberArray(loud, 4),
            getAllEditorFrameWaveforms: JSON.stringify(Array.from({ length: 16 }, () => outline)),
        },
    });
    const p = await barPoint(page, 3, 0.9, 128);
    await page.mouse.click(p.x, p.y);   // the reply to an edit redraws the preview
    await native.settle();
    assert.ok(native.invokes("setFrameHarmonics").length > 0);

    const drawn = await page.evaluate(() => {
        const ratio = window.devicePixelRatio || 1;
        // Painted pixels of a canvas in a band of rows (CSS pixels, inclusive).
        const painted = (id, top, bottom) => {
            const canvas = document.getElementById(id);
            const data = canvas.getContext("2d").getImageData(0, Math.round(top * ratio), canvas.width,
                                                               Math.round((bottom - top + 1) * ratio)).data;
            let count = 0;
            for (let i = 3; i < data.length; i += 4)
                count += data[i] > 0 ? 1 : 0;
            return count;
        };
        const preview = document.getElementById("wt-waveform-preview").getBoundingClientRect();
        return {
            // The preview's curve keeps to its drawing box: the 8 px margin, less half the line.
            previewAbove: painted("wt-waveform-preview", 0, 6),
            previewBelow: painted("wt-waveform-preview", preview.height - 7, preview.height - 1),
            previewEdge: painted("wt-waveform-preview", 7, 9),
            // Thumbnails are 60 px boxes from y = 4: nothing is drawn above them, nor between a
            // box and its frame number.
            stripAbove: painted("wt-frame-strip", 0, 2),
            stripBelow: painted("wt-frame-strip", 66, 68),
            stripInside: painted("wt-frame-strip", 6, 62),
        };
    });
    assert.deepEqual({ ...drawn, previewEdge: drawn.previewEdge > 0, stripInside: drawn.stripInside > 0 },
                     { previewAbove: 0, previewBelow: 0, previewEdge: true, stripAbove: 0, stripBelow: 0, stripInside: true });

    // The "Waveform" label has its own line: the drawing starts below it.
    const boxes = await page.evaluate(() => [document.querySelector(".wt-preview-label"), document.getElementById("wt-waveform-preview")]
        .map((e) => e.getBoundingClientRect()).map((r) => ({ top: r.top, bottom: r.bottom, height: r.height })));
    assert.ok(boxes[0].height > 0 && boxes[0].bottom <= boxes[1].top, `label ${JSON.stringify(boxes[0])}, drawing ${JSON.stringify(boxes[1])}`);
});

test("a quick stroke sets every bar it crosses, on the line between its pointer events", async () => {
    const { page, native } = await openEditor();
    const strokes = [
        { from: [10, 0.2], to: [40, 0.8] },    // rightwards, rising
        { from: [90, 0.9], to: [60, 0.1] },    // leftwards, falling
        { from: [5, 0.5], to: [6, 0.3] },      // neighbours: nothing in between
    ];
    for (const { from, to } of strokes) {
        const before = await page.evaluate(() => window.WavetableEditor.state.currentHarmonics.slice());
        native.clearLog();
        // One pointer event at each end: the page hears nothing in between.
        await dragBars(page, [await barPoint(page, from[0], from[1], 128), await barPoint(page, to[0], to[1], 128)]);
        await native.settle();
        const sent = sentHarmonics(native).at(-1)[1];
        const [low, high] = [Math.min(from[0], to[0]), Math.max(from[0], to[0])];
        const at = (bar) => sent[bar];
        for (let bar = 0; bar < 128; ++bar) {
            if (bar < low || bar > high) {
                assert.equal(at(bar), before[bar], `bar ${bar} outside the stroke is untouched`);
                continue;
            }
            const line = at(from[0]) + ((at(to[0]) - at(from[0])) * (bar - from[0])) / (to[0] - from[0]);
            assert.ok(Math.abs(at(bar) - line) < 1e-9, `bar ${bar}: ${at(bar)} is not on the line (${line})`);
        }
        assert.ok(Math.abs(at(from[0]) - from[1]) < 0.05 && Math.abs(at(to[0]) - to[1]) < 0.05, "the ends take the pointer heights");
    }
});

// ---------------------------------------------------------------------------------------------
// Pictures (test artefacts; looked at by hand)

test("screenshots: 16 frames with a selected range at 128 and 32 bars, and the save dialog", async () => {
    const { page, native } = await openEditor();
    await clickFrame(page, 3);
    await clickFrame(page, 6, ["Shift"]);
    await native.settle();
    assert.deepEqual((await editorState(page)).selectedFrames, [3, 4, 5, 6]);
    await harness.screenshot(page, "wavetable-editor-128-bins.png");

    // The active thumbnail is filled in its own colour, a selected one in another.
    const fills = await page.evaluate(() => {
        const canvas = document.getElementById("wt-frame-strip");
        const ctx = canvas.getContext("2d");
        const ratio = window.devicePixelRatio || 1;
        const at = (f) => [...ctx.getImageData(Math.round((2 + f * 54 + 3) * ratio), Math.round(60 * ratio), 1, 1).data.slice(0, 3)];
        return { active: at(6), selected: at(4), other: at(10) };
    });
    assert.deepEqual(fills, { active: [0x4a, 0x6a, 0x5a], selected: [0x3d, 0x50, 0x40], other: [0x2a, 0x1f, 0x1f] });

    await page.click('.wt-bin-btn[data-bins="32"]');
    await native.settle();
    await harness.screenshot(page, "wavetable-editor-32-bins.png");

    await page.click("#wt-op-save");
    await harness.screenshot(page, "wavetable-editor-save-dialog.png");
    await page.click("#wt-save-cancel");

    const p = await barPoint(page, 2, 0.4, 32);
    await page.mouse.click(p.x, p.y);
    await native.settle();
    await page.click('.tab[data-tab="synth"]');
    await harness.screenshot(page, "wavetable-editor-unsaved-dialog.png");
});
