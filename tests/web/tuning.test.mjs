// The Tuning tab: the interval list, tonic, A4 knob, stretch, library, generators and file
// buttons, and the five views of the scale with the held notes. Harness: harness/page-harness.mjs.
// Screenshots of every view for 12-TET, 19-EDO and Bohlen-Pierce go to the artefacts folder.
import { describe, test } from "node:test";
import assert from "node:assert/strict";

import { stepTimeoutMs, usePageHarness } from "./harness/page-harness.mjs";
import { numberArray } from "./harness/native-answers.mjs";

const harness = usePageHarness();

const cent = "\u00A2";
const edo = (n, period = 1200) => Array.from({ length: n + 1 }, (_, i) => (i * period) / n);
const bohlenPierce = edo(13, 1901.955);
const scaleAnswer = (list) => numberArray(list, 6);

/**
 * Waits until the page has gone quiet: the tab chains its native calls (a load, then the list, the
 * tonic and the name); settling follows each call the page makes after an answer until none comes.
 */
async function quiet(native) {
    await native.settle();
}

/** Opens the page on the Tuning tab once the tab has read the engine. */
async function openTuning(answers = {}, options = {}) {
    const opened = await harness.open({ answers, ...options });
    const { page, native, consoleMessages } = opened;
    await page.evaluate(() => window.switchTab("tuning"));
    await opened.consoleLine("[Tuning] System ready");
    await quiet(native);
    return opened;
}

const views = (page, fn, arg) => page.evaluate(async ({ source, arg }) => {
    const module = await import("/js/tuning-views.js");
    return new Function("m", "arg", `return (${source})(m, arg);`)(module, arg);
}, { source: fn.toString(), arg });

/** Loads a scale as the engine would answer it, and re-reads it through the tab's global. */
async function setScale(page, native, list, { tonic = 0, name = "Test scale" } = {}) {
    native.answer("getTuningIntervals", scaleAnswer(list));
    native.answer("getTonicNote", tonic);
    native.answer("getTuningName", name);
    await page.evaluate(() => window.refreshTuningState());
    await quiet(native);
}

const listRows = (page) => page.evaluate(() => [...document.querySelectorAll("#interval-list .interval-row")].map((row) => {
    const deviation = row.querySelector(".interval-deviation");
    return { label: row.querySelector(".interval-degree").textContent, value: row.querySelector("input").value,
             disabled: row.querySelector("input").disabled, deviation: deviation.textContent,
             cls: [...deviation.classList].filter((c) => c !== "interval-deviation").join(" ") };
}));

const litDegrees = (page) => page.evaluate(() => [...document.querySelectorAll("#interval-lines line")]
    .filter((line) => line.getAttribute("stroke") === "#CC2222").map((line) => Number(line.dataset.degree)));

describe("start-up and the interval list", () => {
    test("logs its two lines, reads scale, name and stretch, and lists the twelve notes of 12-TET", async () => {
        const { page, native, consoleMessages, consoleProblems } = await openTuning({ getOctaveStretch: 1.1 });
        const lines = consoleMessages.map((m) => m.text).filter((t) => t.startsWith("[Tuning]"));
        assert.deepEqual(lines, ["[Tuning] Initializing tuning system...", "[Tuning] System ready"]);
        const calls = native.invokes().map((c) => c.name).filter((n) => n.startsWith("get"));
        for (const name of ["getTuningIntervals", "getTonicNote", "getTuningName", "getOctaveStretch"])
            assert.ok(calls.includes(name), name);
        assert.deepEqual(consoleProblems(), []);

        assert.equal(await page.textContent(".interval-list-header"), "Intervals (12 notes)");
        assert.equal(await page.textContent("#tonic-display"), "C");
        const rows = await listRows(page);
        assert.deepEqual(rows.map((r) => r.label), ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]);
        assert.deepEqual(rows.map((r) => r.value), ["0", ...Array.from({ length: 11 }, (_, i) => ((i + 1) * 100).toFixed(1))]);
        assert.deepEqual(rows.map((r) => r.disabled), [true, ...Array(11).fill(false)]);
        assert.ok(rows.every((r) => r.deviation === "" && r.cls === ""), "no deviation in 12-TET");
        assert.equal(await page.textContent("#scale-name-display"), "12-TET Standard");
        assert.equal(await page.textContent("#octave-stretch-value"), "1.10");
        // the circle is drawn with the first reading
        assert.equal(await page.locator("#interval-lines line").count(), 12);
    });

    test("what the engine's list becomes: degrees, period, labels and deviation classes", async () => {
        const { page, native } = await openTuning();
        const pythagorean = [0, 90.225, 203.91, 294.135, 407.82, 498.045, 611.73, 701.955, 792.18, 905.865, 996.09, 1109.775, 1200];
        const cases = [
            { what: "Pythagorean: the fifth sharp, the fourth flat", list: pythagorean, count: 12,
              expect: { 7: ["+2.0", "sharp"], 5: ["-2.0", "flat"], 2: ["+3.9", "sharp"], 1: ["-9.8", "flat"] } },
            { what: "0.6 cent off is pure, 0.4 shows nothing, -0.7 is pure too",
              list: [0, 100.6, 199.6, 299.3, ...edo(12).slice(4)], count: 12,
              expect: { 1: ["+0.6", "pure"], 2: ["", ""], 3: ["-0.7", "pure"] } },
            { what: "19 degrees: numbered, measured against 1200/19", list: [...edo(19).slice(0, 5), 260, ...edo(19).slice(6)],
              count: 19, labels: Array.from({ length: 19 }, (_, i) => String(i)),
              expect: { 4: ["", ""], 5: ["-55.8", "flat"] } },
            { what: "13 values ending in 1200.4: the first 12", list: [...edo(12).slice(0, 12), 1200.4], count: 12 },
            { what: "13 values ending in 1902: the first 12 over the tritave", list: edo(12, 1902), count: 12,
              expect: { 6: ["", ""] } },
            { what: "Bohlen-Pierce, 13 equal steps: no deviation against its own period", list: bohlenPierce, count: 13,
              expect: { 1: ["", ""], 12: ["", ""] } },
        ];
        for (const c of cases) {
            await setScale(page, native, c.list);
            assert.equal(await page.textContent(".interval-list-header"), `Intervals (${c.count} notes)`, c.what);
            const rows = await listRows(page);
            assert.equal(rows.length, c.count, c.what);
            if (c.labels)
                assert.deepEqual(rows.map((r) => r.label), c.labels, c.what);
            for (const [index, [text, cls]] of Object.entries(c.expect ?? {}))
                assert.deepEqual([rows[index].deviation, rows[index].cls], [text, cls], `${c.what}: degree ${index}`);
        }
    });

    test("a failed or unusable reading keeps the list; a failure logs its line", async () => {
        const { page, native, consoleMessages } = await openTuning();
        await setScale(page, native, edo(19));
        for (const bad of ["[]", "{}", "[1,\"x\"]", 42, null]) {
            native.answer("getTuningIntervals", bad);
            await page.evaluate(() => window.refreshTuningState());
            await quiet(native);
            assert.equal(await page.textContent(".interval-list-header"), "Intervals (19 notes)", JSON.stringify(bad));
        }
        native.answer("getTuningIntervals", "[1,2");
        await page.evaluate(() => window.refreshTuningState());
        await quiet(native);
        assert.ok(consoleMessages.some((m) => m.type === "error" && m.text.startsWith("[Tuning] Failed to load intervals:")));
    });

    test("interval edits: 0 to 2400 are sent and name the scale Custom; anything else is not sent, the field shows the engine's value again and the notice says why", async () => {
        const { page, native } = await openTuning({ getTuningName: "5-Limit JI" });
        const notice = () => page.evaluate(() => {
            const line = document.getElementById("page-notice");
            return line && line.classList.contains("visible") ? { text: line.textContent, height: line.getBoundingClientRect().height,
                                                                   lineHeight: parseFloat(getComputedStyle(line).fontSize) * 1.6 } : null;
        });
        let engineValue = 400;
        assert.equal(await page.textContent("#scale-name-display"), "5-Limit JI");
        const cases = [
            { text: "2400", sent: 2400 }, { text: "0", sent: 0 }, { text: " 386.3 ", sent: 386.3 }, { text: "1e3", sent: 1000 },
            { text: "2400.01" }, { text: "-1" }, { text: "abc" }, { text: "" }, { text: "Infinity" }, { text: "12,5" },
        ];
        for (const [i, c] of cases.entries()) {
            native.clearLog();
            const input = page.locator(".interval-input[data-index='4']");
            await input.fill(c.text);
            await input.press("Enter"); // Enter blurs, which commits
            await quiet(native);
            const calls = native.invokes("setSingleInterval").map((p) => p.params);
            if (c.sent === undefined) {
                assert.deepEqual(calls, [], `"${c.text}" must not be sent`);
                assert.equal(await input.inputValue(), engineValue.toFixed(1), `"${c.text}": the field shows the engine's value again`);
                const shown = await notice();
                assert.ok(shown, `"${c.text}": the notice is shown`);
                assert.ok(shown.text.includes(`"${c.text.trim()}"`) || shown.text.includes(` ${c.text.trim()} `), `"${c.text}": ${shown.text}`);
                assert.match(shown.text, /0 to 2400 cents|not a number/);
                assert.ok(!shown.text.includes("\n") && shown.height <= 2 * shown.lineHeight + 16, `one line: ${JSON.stringify(shown)}`);
                await page.click("#page-notice");
            } else {
                engineValue = c.sent;
                assert.deepEqual(calls, [[4, c.sent]], `"${c.text}"`);
                assert.equal(await page.textContent("#scale-name-display"), "Custom");
                assert.equal(await views(page, (m) => m.tuning.currentIntervals[4]), c.sent);
            }
            if (i === 0)
                assert.equal(await page.locator(".interval-input[data-index='0']").isDisabled(), true);
        }
    });

    test("an edit the engine refuses is taken back: the list and the name are read again", async () => {
        const { page, native } = await openTuning({ getTuningName: "Young 1799", setSingleInterval: false });
        const input = page.locator(".interval-input[data-index='2']");
        await input.fill("333");
        await input.press("Enter");
        await quiet(native);
        assert.equal(await page.locator(".interval-input[data-index='2']").inputValue(), "200.0");
        assert.equal(await page.textContent("#scale-name-display"), "Young 1799");
    });

    test("the tonic arrows wrap around the twelve notes and rename the degrees", async () => {
        const { page, native } = await openTuning();
        const steps = [["#tonic-down", "B", 11], ["#tonic-up", "C", 0], ["#tonic-up", "C#", 1], ["#tonic-down", "C", 0]];
        let tonic = 0;
        for (const [arrow, name, value] of steps) {
            native.clearLog();
            tonic = value;
            native.answer("getTonicNote", tonic); // the engine takes what the page sets
            await page.click(arrow);
            await quiet(native);
            assert.deepEqual(native.invokes("setTonicNote").map((p) => p.params), [[value]], arrow);
            assert.equal(await page.textContent("#tonic-display"), name);
            assert.equal(await page.textContent("#interval-list .interval-row .interval-degree"), name);
            assert.equal(await page.textContent("#degree-labels text"), name, "the circle's degree 0 follows");
        }
        // B up is C again
        native.answer("getTonicNote", 11);
        await page.click("#tonic-down");
        await quiet(native);
        native.clearLog();
        native.answer("getTonicNote", 0);
        await page.click("#tonic-up");
        await quiet(native);
        assert.deepEqual(native.invokes("setTonicNote").map((p) => p.params), [[0]]);
        assert.equal(await page.textContent("#tonic-display"), "C");
    });
});

describe("A4 knob and stretch", () => {
    test("the A4 knob shows 420, 440 and 460 Hz and spans its range in 200 px", async () => {
        const { page, native } = await openTuning();
        for (const [hz, text] of [[420, "420.0 Hz"], [460, "460.0 Hz"], [431.5, "431.5 Hz"], [440, "440.0 Hz"]]) {
            native.setValue("masterTune", hz);
            await quiet(native);
            assert.equal(await page.textContent("#ref-pitch-value"), text);
        }
        const box = await page.locator("#ref-pitch-knob").boundingBox();
        const x = box.x + box.width / 2, y = box.y + box.height / 2;
        native.clearLog();
        await page.mouse.move(x, y);
        await page.mouse.down();
        await page.mouse.move(x, y - 50);
        await page.mouse.move(x + 300, y - 100); // anywhere in the document
        await page.mouse.move(x, y - 140);       // beyond the top: clamped
        await page.mouse.up();
        await quiet(native);
        const events = native.relayEvents("masterTune").map((e) => e.eventType === "valueChanged" ? Math.round(e.value * 10) / 10 : e.eventType);
        assert.deepEqual(events, ["sliderDragStarted", 450, 460, 460, "sliderDragEnded"]);
        assert.equal(await page.textContent("#ref-pitch-value"), "460.0 Hz");

        native.clearLog();
        await page.dblclick("#ref-pitch-knob");
        await quiet(native);
        assert.equal(await page.textContent("#ref-pitch-value"), "440.0 Hz");
        assert.ok(native.relayEvents("masterTune").some((e) => e.eventType === "valueChanged" && Math.abs(e.value - 440) < 1e-3));

        // The cleanup global takes the document listeners away: a later drag sends nothing.
        await page.evaluate(() => window.__vessikTuningCleanup());
        native.clearLog();
        await page.mouse.move(x, y);
        await page.mouse.down();
        await page.mouse.move(x, y - 60);
        await page.mouse.up();
        await quiet(native);
        assert.deepEqual(native.relayEvents("masterTune").map((e) => e.eventType), ["sliderDragStarted"]);
    });

    test("the A4 knob takes the wheel like every other knob: 2 % a notch, the page still, no step lost to a late echo", async () => {
        const { page, native } = await openTuning();
        const knob = page.locator("#ref-pitch-knob");
        const box = await knob.boundingBox();
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await page.evaluate(() => {
            window.__wheels = 0;
            window.addEventListener("wheel", () => ++window.__wheels, { capture: true, passive: true });
        });
        const scrolls = () => page.evaluate(() => [document.getElementById("tuning-tab").scrollTop,
                                                   document.getElementById("tuning-controls-panel").scrollTop]);
        const before = await scrolls();
        let notches = 0;
        const notch = async (deltaX, deltaY) => {
            await page.mouse.wheel(deltaX, deltaY);
            await page.waitForFunction((n) => window.__wheels >= n, ++notches);
        };
        // The parameter's echo of the first notch arrives only after the second notch was sent.
        native.holdEchoes();
        await notch(0, -100);
        await notch(0, -100);
        await native.settle();
        native.releaseEchoes(1);
        await native.settle();
        await notch(0, -100);
        native.releaseEchoes();
        await native.settle();
        await notch(0, 100);
        await notch(30, 0);   // sideways lowers too
        await native.settle();
        const sent = native.relayEvents("masterTune").filter((e) => e.eventType === "valueChanged").map((e) => e.value);
        assert.deepEqual(sent.map((v) => Math.round(v * 10) / 10), [440.8, 441.6, 442.4, 441.6, 440.8]);
        assert.deepEqual(native.relayEvents("masterTune").filter((e) => /drag/.test(e.eventType)), [], "no gesture around a notch");
        assert.equal(await page.textContent("#ref-pitch-value"), "440.8 Hz");
        assert.deepEqual(await scrolls(), before);
    });

    test("stretch: two decimals from the relay, and slider steps of 0.01 sent as values", async () => {
        const { page, native } = await openTuning();
        for (const [value, text] of [[0.95, "0.95"], [1.25, "1.25"], [1.004, "1.00"], [1.1, "1.10"]]) {
            native.setValue("octaveStretch", value);
            await quiet(native);
            assert.equal(await page.textContent("#octave-stretch-value"), text);
        }
        native.clearLog();
        await page.locator("#octave-stretch").fill("1.07");
        await quiet(native);
        assert.equal(await page.textContent("#octave-stretch-value"), "1.07");
        const sent = native.relayEvents("octaveStretch").filter((e) => e.eventType === "valueChanged").map((e) => e.value);
        assert.equal(sent.length, 1);
        assert.ok(Math.abs(sent[0] - 1.07) < 1e-6, String(sent[0]));
    });
});

// The library as the plug-in lists it.
const library = [
    ["historical/young1799", "Young 1799", "Historical", 12, 1200], ["historical/neidhardt", "Neidhardt III", "Historical", 12, 1200],
    ["historical/kellner", "Kellner Bach", "Historical", 12, 1200], ["historical/lehman", "Bach/Lehman", "Historical", 12, 1200],
    ["historical/valotti", "Valotti", "Historical", 12, 1200],
    ["just/ptolemy", "Ptolemy Intense Diatonic", "Just Intonation", 12, 1200], ["just/5limit", "5-Limit JI", "Just Intonation", 12, 1200],
    ["just/7limit", "7-Limit JI", "Just Intonation", 12, 1200], ["just/partch43", "Partch 43-Tone", "Just Intonation", 41, 1200],
    ["edo/17", "17-EDO", "Equal Divisions", 17, 1200], ["edo/19", "19-EDO", "Equal Divisions", 19, 1200],
    ["edo/22", "22-EDO", "Equal Divisions", 22, 1200], ["edo/31", "31-EDO", "Equal Divisions", 31, 1200],
    ["edo/41", "41-EDO", "Equal Divisions", 41, 1200], ["edo/53", "53-EDO", "Equal Divisions", 53, 1200],
    ["nonoctave/bohlenpierceET", "Bohlen-Pierce (Equal)", "Non-Octave", 13, 1901.955],
    ["nonoctave/alpha", "Carlos Alpha", "Non-Octave", 16, 1248], ["nonoctave/beta", "Carlos Beta", "Non-Octave", 19, 1212.2],
    ["nonoctave/gamma", "Carlos Gamma", "Non-Octave", 21, 737.1],
    ["world/arabic24", "Arabic 24-TET", "World", 24, 1200], ["world/turkish", "Turkish Makam", "World", 17, 1200],
    ["world/shruti22", "Indian 22-Shruti", "World", 22, 1200], ["world/slendro", "Gamelan Slendro", "World", 5, 1200],
    ["world/pelog", "Gamelan Pelog", "World", 7, 1200],
];
const libraryJson = "[" + library.map(([id, name, category, noteCount, period]) =>
    `{"id":"${id}","name":"${name}","category":"${category}","noteCount":${noteCount},"period":${period.toFixed(1)}}`).join(",") + "]";

const selectedEntries = (page) => page.$$eval(".library-item.selected", (l) => l.map((i) => i.dataset.id));

describe("the tuning library", () => {
    test("expanding loads the 24 tunings once; the filter shows one category; a click loads and selects", async () => {
        const { page, native, consoleMessages } = await openTuning({ getEmbeddedTuningList: libraryJson });
        assert.equal(await page.isVisible("#library-list"), false, "collapsed at start");
        await page.click("#library-header");
        await quiet(native);
        assert.ok(consoleMessages.some((m) => m.text === "[Library] Loaded 24 embedded tunings"));
        const items = await page.$$eval(".library-item", (list) => list.map((item) => [item.dataset.id,
            item.querySelector(".library-item-name").textContent, item.querySelector(".library-item-info").textContent]));
        assert.equal(items.length, 24);
        assert.deepEqual(items.map((i) => i[0]), library.map((l) => l[0]));
        assert.deepEqual(items[0], ["historical/young1799", "Young 1799", "Historical \u2022 12 notes"]);
        assert.deepEqual(items[15], ["nonoctave/bohlenpierceET", "Bohlen-Pierce (Equal)", `Non-Octave \u2022 13 notes (1902${cent} period)`]);
        assert.equal(items[18][2], `Non-Octave \u2022 21 notes (737${cent} period)`);
        assert.equal(await page.getAttribute("#library-toggle", "class"), "library-toggle expanded");

        const counts = { Historical: 5, "Just Intonation": 4, "Equal Divisions": 6, "Non-Octave": 4, World: 5, all: 24 };
        for (const [category, count] of Object.entries(counts)) {
            await page.selectOption("#library-filter", category);
            const shown = await page.$$eval(".library-item-info", (list) => list.map((i) => i.textContent));
            assert.equal(shown.length, count, category);
            if (category !== "all")
                assert.ok(shown.every((info) => info.startsWith(category + " ")), category);
        }

        // Collapsing and expanding again does not reload a list that is there.
        await page.click("#library-header");
        await page.click("#library-header");
        await quiet(native);
        assert.equal(native.invokes("getEmbeddedTuningList").length, 1);

        native.answer("getTuningIntervals", scaleAnswer(bohlenPierce));
        native.answer("getTuningName", "Bohlen-Pierce (Equal)");
        await page.click(".library-item[data-id='nonoctave/bohlenpierceET']");
        // Waits on what the tab draws, not on the calls going quiet: the entry is marked once the
        // engine took it, the name and the list once the chain of readings behind it has run.
        await page.waitForSelector(".library-item.selected", { timeout: stepTimeoutMs });
        await page.waitForFunction(() => document.querySelector(".interval-list-header")?.textContent === "Intervals (13 notes)"
                                   && document.querySelector("#scale-name-display")?.textContent === "Bohlen-Pierce (Equal)",
                                   null, { timeout: stepTimeoutMs });
        await quiet(native);
        assert.deepEqual(native.invokes("loadEmbeddedTuning").map((p) => p.params), [["nonoctave/bohlenpierceET"]]);
        assert.deepEqual(await selectedEntries(page), ["nonoctave/bohlenpierceET"]);

        // The mark survives the list being drawn again by the filter.
        await page.selectOption("#library-filter", "World");
        assert.deepEqual(await selectedEntries(page), []);
        await page.selectOption("#library-filter", "all");
        assert.deepEqual(await selectedEntries(page), ["nonoctave/bohlenpierceET"]);

        // A refused load changes nothing: once its answer is in, the mark is where it was.
        native.answer("loadEmbeddedTuning", false);
        await page.click(".library-item[data-id='edo/17']");
        await native.settle();
        assert.deepEqual(native.invokes("loadEmbeddedTuning").map((p) => p.params), [["nonoctave/bohlenpierceET"], ["edo/17"]]);
        assert.deepEqual(await selectedEntries(page), ["nonoctave/bohlenpierceET"]);
    });

    test("a failed list logs its line and is asked for again at the next expansion", async () => {
        const { page, native, consoleMessages } = await openTuning({ getEmbeddedTuningList: "not json" });
        await page.click("#library-header");
        await quiet(native);
        assert.ok(consoleMessages.some((m) => m.type === "error" && m.text.startsWith("[Library] Failed to load tunings:")));
        native.answer("getEmbeddedTuningList", libraryJson);
        await page.click("#library-header");
        await page.click("#library-header");
        await quiet(native);
        assert.equal(await page.locator(".library-item").count(), 24);
    });
});

// The plug-in's generators, with their clamps: what the native side answers.
function reduceToPeriod(values, period) {
    const folded = values.map((v) => { while (v < 0) v += period; while (v >= period) v -= period; return v; }).sort((a, b) => a - b);
    const kept = [];
    for (const v of folded)
        if (kept.length === 0 || Math.abs(v - kept[kept.length - 1]) >= 0.1)
            kept.push(v);
    return [...kept, period];
}
const clampInt = (v, lo, hi) => Math.min(hi, Math.max(lo, Math.trunc(v)));
const generatorAnswers = {
    generateEDO: ([steps, period]) => { const n = clampInt(steps, 2, 72); const p = Math.max(100, Math.min(2400, period)); return scaleAnswer(edo(n, p)); },
    generateHarmonicSeries: ([low, high]) => {
        const l = clampInt(low, 1, 32);
        const h = Math.max(l + 1, Math.min(64, Math.trunc(high)));
        return scaleAnswer(reduceToPeriod([0, ...Array.from({ length: h - l }, (_, i) => 1200 * Math.log2((l + 1 + i) / l))], 1200));
    },
    generateRank2: ([generator, period, count]) => {
        const g = Math.max(1, Math.min(period - 1, generator));
        const p = Math.max(100, Math.min(2400, period));
        const n = clampInt(count, 3, 31);
        const values = [0];
        for (let e = 1; e < n; ++e)
            values.push((e % 2 === 1 ? 1 : -1) * Math.floor((e + 1) / 2) * g);
        return scaleAnswer(reduceToPeriod(values, p));
    },
};

describe("the scale generator", () => {
    test("names come from what the generator used after its clamps, and the scale applied is the one generated", async () => {
        const { page, native } = await openTuning(generatorAnswers);
        await page.click("#generator-header");
        const inputs = () => page.$$eval("#generator-inputs .gen-row", (rows) => rows.map((r) => {
            const input = r.querySelector("input");
            return [r.querySelector("label").textContent, input.id, input.value, input.min, input.max, input.step];
        }));
        assert.deepEqual(await inputs(), [["Divisions", "gen-divisions", "19", "5", "53", ""],
                                          ["Period (cents)", "gen-period", "1200", "100", "2400", "1"]]);

        const cases = [
            ["edo", { "gen-divisions": "19", "gen-period": "1200" }, "19-EDO", 19],
            ["edo", { "gen-divisions": "19", "gen-period": "1200.05" }, "19-EDO", 19],
            ["edo", { "gen-divisions": "19", "gen-period": "1300" }, `19-EDO (1300${cent})`, 19],
            ["edo", { "gen-divisions": "100", "gen-period": "1200" }, "72-EDO", 72],
            ["edo", { "gen-divisions": "1", "gen-period": "5000" }, `2-EDO (2400${cent})`, 2],
            ["edo", { "gen-divisions": "", "gen-period": "" }, "19-EDO", 19],
            ["harmonic", { "gen-start": "8", "gen-end": "16" }, "Harmonics 8-16", 8],
            ["harmonic", { "gen-start": "0", "gen-end": "100" }, "Harmonics 1-64", null],
            ["harmonic", { "gen-start": "40", "gen-end": "10" }, "Harmonics 32-33", 2],
            ["rank2", { "gen-generator": "696.6", "gen-r2-period": "1200", "gen-count": "12" }, `Rank-2 (696.6${cent}, 12 notes)`, 12],
            ["rank2", { "gen-generator": "1500", "gen-r2-period": "1200", "gen-count": "7" }, `Rank-2 (1199.0${cent}, 7 notes)`, 7],
            ["rank2", { "gen-generator": "600", "gen-r2-period": "1200", "gen-count": "5" }, `Rank-2 (600.0${cent}, 2 notes)`, 2],
            ["rank2", { "gen-generator": "701.955", "gen-r2-period": "1200", "gen-count": "50" }, `Rank-2 (702.0${cent}, 31 notes)`, 31],
        ];
        for (const [type, fields, name, degrees] of cases) {
            await page.selectOption("#generator-type", type);
            for (const [id, value] of Object.entries(fields))
                await page.fill("#" + id, value);
            native.clearLog();
            const generated = { answer: null };
            native.answer("getTuningIntervals", () => generated.answer);
            await page.click("#btn-generate");
            await quiet(native);
            const [generatorCall] = native.invokes().filter((c) => c.name.startsWith("generate"));
            generated.answer = generatorAnswers[generatorCall.name](generatorCall.params);
            const applied = native.invokes("applyGeneratedScale").map((p) => p.params);
            assert.equal(applied.length, 1, name);
            assert.equal(applied[0][1], name);
            assert.equal(applied[0][0], generated.answer, "the generator's text is applied as it came");
            await page.evaluate(() => window.refreshTuningState());
            await quiet(native);
            // refreshTuningState reads the name again; the composed name is what the click showed
            if (degrees !== null)
                assert.equal(await page.textContent(".interval-list-header"), `Intervals (${degrees} notes)`, name);
        }
    });

    test("the composed name is shown after a generated scale is applied; a refusal or failure changes nothing", async () => {
        const { page, native, consoleMessages } = await openTuning(generatorAnswers);
        await page.click("#generator-header");
        await page.fill("#gen-divisions", "31");
        await page.click("#btn-generate");
        await quiet(native);
        assert.equal(await page.textContent("#scale-name-display"), "31-EDO");

        native.answer("applyGeneratedScale", false);
        await page.fill("#gen-divisions", "22");
        await page.click("#btn-generate");
        await quiet(native);
        assert.equal(await page.textContent("#scale-name-display"), "31-EDO");

        native.answer("generateEDO", null);
        await page.click("#btn-generate");
        await quiet(native);
        assert.ok(consoleMessages.some((m) => m.type === "error" && m.text.startsWith("[Tuning] Generate failed:")));
        assert.equal(await page.textContent("#scale-name-display"), "31-EDO");
    });
});

describe("files and names", () => {
    test("file buttons call their dialogs; a loaded .scl re-reads the scale and its name", async () => {
        const { page, native } = await openTuning();
        for (const [button, fn] of [["#btn-load-kbm", "loadKBMFile"], ["#btn-save-scl", "saveScalaFile"],
                                    ["#btn-save-kbm", "saveKBMFile"], ["#btn-export-html", "exportTuningHTML"]]) {
            native.clearLog();
            await page.click(button);
            await quiet(native);
            assert.deepEqual(native.invokes().map((c) => c.name), [fn], button);
        }
        native.clearLog();
        await page.click("#btn-load-scl"); // cancelled: void
        await quiet(native);
        assert.deepEqual(native.invokes().map((c) => c.name), ["loadScalaFile"]);

        native.answer("loadScalaFile", "Werckmeister III");
        native.answer("getTuningName", "Werckmeister III");
        native.answer("getTuningIntervals", scaleAnswer(edo(19)));
        await page.click("#btn-load-scl");
        await quiet(native);
        assert.equal(await page.textContent("#scale-name-display"), "Werckmeister III");
        assert.equal(await page.textContent(".interval-list-header"), "Intervals (19 notes)");
    });

    test("scale and tuning names from files and projects are shown as text, never as markup", async () => {
        const hostile = `<img src=x onerror="window.__injected=1">Scale & <b>Co</b>`;
        const { page, native } = await openTuning({
            getTuningName: hostile, loadScalaFile: hostile,
            getEmbeddedTuningList: `[{"id":"x/<i>","name":${JSON.stringify(hostile)},"category":"<u>World</u>","noteCount":5,"period":1200.0}]`,
        });
        assert.equal(await page.textContent("#scale-name-display"), hostile);
        await page.click("#btn-load-scl");
        await page.click("#library-header");
        await quiet(native);
        assert.equal(await page.textContent(".library-item-name"), hostile);
        assert.equal(await page.textContent(".library-item-info"), "<u>World</u> \u2022 5 notes");
        assert.equal(await page.locator("#tuning-tab img, #tuning-tab b, #tuning-tab u").count(), 0);
        assert.equal(await page.evaluate(() => window.__injected), undefined);
    });

    test("a change of the tuning preset or tonic parameters makes the tab read the engine again", async () => {
        const { page, native } = await openTuning();
        native.answer("getTuningIntervals", scaleAnswer([0, 90.225, 203.91, 294.135, 407.82, 498.045, 588.27, 701.955, 792.18, 905.865, 996.09, 1109.775, 1200]));
        native.answer("getTuningName", "Pythagorean");
        native.setValue("tuningPreset", 1);
        await quiet(native);
        await page.waitForFunction(() => document.getElementById("scale-name-display").textContent === "Pythagorean");
        assert.equal(await page.locator(".interval-input[data-index='7']").inputValue(), "702.0");
    });
});

describe("held notes", () => {
    const trueKeys = (page) => page.$$eval("#truekeys-view .tk-interval", (rows) => rows.map((r) =>
        [r.querySelector(".tk-notes").textContent.trim(), r.querySelector(".tk-cents").textContent, r.classList.contains("tk-total")]));
    const bar = (page) => page.evaluate(() => {
        const element = document.getElementById("held-notes-bar");
        return { active: element.classList.contains("active"), visible: getComputedStyle(element).display !== "none",
                 items: [...element.querySelectorAll(".hn-item")].map((i) => i.textContent) };
    });
    const hz = (note) => 440 * 2 ** ((note - 69) / 12);

    test("C4+G4 and C4+E4+G4 in True Keys and the bar; one note hides them", async () => {
        const { page, native } = await openTuning();
        await page.click(".viz-btn[data-mode='truekeys']");
        const cases = [
            { notes: [60, 67], rows: [[`C4 \u2192 G4 (P5)`, `700.0${cent}`, false]], items: [`C4\u2192G4 700.0${cent}P5`] },
            { notes: [60, 64, 67], rows: [[`C4 \u2192 E4 (M3)`, `400.0${cent}`, false], [`E4 \u2192 G4 (m3)`, `300.0${cent}`, false],
                                          ["Total span", `700.0${cent}`, true]],
              items: [`C4\u2192E4 400.0${cent}M3`, `E4\u2192G4 300.0${cent}m3`, `Span 700.0${cent}`] },
            // an interval with no name, and notes pushed out of order
            { notes: [71, 48], rows: [[`C3 \u2192 B4`, `2300.0${cent}`, false]], items: [`C3\u2192B4 2300.0${cent}`] },
        ];
        for (const c of cases) {
            await native.pushHeldNotes(c.notes, c.notes.map(hz));
            assert.deepEqual(await trueKeys(page), c.rows, c.notes.join("+"));
            assert.deepEqual(await bar(page), { active: true, visible: true, items: c.items }, c.notes.join("+"));
        }
        await native.pushHeldNotes([60], [hz(60)]);
        assert.equal(await page.textContent("#truekeys-view"), "Hold 2+ notes to see intervals");
        assert.deepEqual(await bar(page), { active: false, visible: false, items: [] });
        await page.evaluate(() => window.updateHeldNotes());
        assert.deepEqual(await bar(page), { active: false, visible: false, items: [] });
    });

    test("the degree a note lights: tonic D with 12 degrees, 19 degrees, two notes on one degree", async () => {
        const { page, native } = await openTuning();
        const cases = [
            { list: edo(12), tonic: 2, notes: [62], lit: [0] },
            { list: edo(12), tonic: 2, notes: [61], lit: [11] },
            { list: edo(12), tonic: 2, notes: [38, 73], lit: [0, 11] },
            { list: edo(19), tonic: 0, notes: [60], lit: [0] },
            { list: edo(19), tonic: 0, notes: [79], lit: [0] },
            { list: edo(19), tonic: 0, notes: [59], lit: [18] },
            { list: edo(19), tonic: 5, notes: [65, 64], lit: [0, 18] },
            { list: bohlenPierce, tonic: 0, notes: [73, 47, 61], lit: [0, 1] },
        ];
        for (const c of cases) {
            await setScale(page, native, c.list, { tonic: c.tonic });
            await native.pushHeldNotes(c.notes, c.notes.map(hz));
            assert.deepEqual((await litDegrees(page)).sort((a, b) => a - b), c.lit, JSON.stringify(c));
        }

        await setScale(page, native, edo(12));
        await native.pushHeldNotes([60, 72], [hz(60), hz(72)]);
        assert.deepEqual(await views(page, (m) => [...m.tuning.activeNotes.entries()]), [[0, { count: 2, maxVelocity: 1 }]]);
        await native.pushHeldNotes([72], [hz(72)]);
        assert.deepEqual(await litDegrees(page), [0], "still lit while one of the two is held");
        await native.pushHeldNotes([], []);
        assert.deepEqual(await litDegrees(page), []);
    });

    test("with a keyboard mapping the plug-in's degrees are lit, and an unmapped key lights none", async () => {
        const { page, native } = await openTuning();
        await setScale(page, native, edo(19));
        // Keys 60 and 62 would be degrees 0 and 2; the mapping plays degrees 7 and none.
        await page.evaluate(() => window.updateHeldNotes([60, 62], [300, 310], [7, -1]));
        assert.deepEqual(await litDegrees(page), [7]);
        await page.click(".viz-btn[data-mode='polar']");
        assert.deepEqual(await views(page, (m) => [...m.tuning.activeNotes.keys()]), [7]);
        // Without the third array the page's own layout applies again.
        await native.pushHeldNotes([60, 62], [300, 310]);
        assert.deepEqual(await views(page, (m) => [...m.tuning.activeNotes.keys()]).then((k) => k.sort((a, b) => a - b)), [0, 2]);
    });

    test("single-note marks colour one line by velocity and stay until each note is released", async () => {
        const { page } = await openTuning();
        const stroke = (degree) => page.getAttribute(`#interval-lines line[data-degree='${degree}']`, "stroke");
        await page.evaluate(() => { window.setNoteActive(64, 0.5); window.setNoteActive(76, 1); });
        assert.equal(await stroke(4), "rgb(220, 0, 0)");
        await page.evaluate(() => window.setNoteInactive(64));
        assert.equal(await stroke(4), "rgb(220, 0, 0)");
        await page.evaluate(() => window.setNoteInactive(76));
        assert.equal(await stroke(4), "#6B8E4E");
        assert.deepEqual(await views(page, (m) => [0, 0.5, 1].map(m.velocityToColor)), ["rgb(120, 40, 40)", "rgb(170, 20, 20)", "rgb(220, 0, 0)"]);
    });
});

describe("the views", () => {
    const lines = (page) => page.$$eval("#interval-lines line", (list) => list.map((l) => ({
        x: Number(l.getAttribute("x2")), y: Number(l.getAttribute("y2")), width: Number(l.getAttribute("stroke-width")) })));
    const labels = (page) => page.$$eval("#degree-labels text", (list) => list.map((t) => ({
        text: t.textContent, size: t.getAttribute("font-size"), x: Number(t.getAttribute("x")), y: Number(t.getAttribute("y")) })));
    const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-3, `${what}: ${a} vs ${b}`);

    test("circle: 12-TET at clock positions, 31 degrees thin with even labels, Bohlen-Pierce spread over one tritave", async () => {
        const { page, native } = await openTuning();
        let drawn = await lines(page);
        const points = [[0, 94, 21], [3, 167, 94], [6, 94, 167], [9, 21, 94]];
        for (const [degree, x, y] of points) {
            near(drawn[degree].x, x, `degree ${degree} x`);
            near(drawn[degree].y, y, `degree ${degree} y`);
        }
        assert.ok(drawn.every((l) => l.width === 2));
        let text = await labels(page);
        assert.equal(text.length, 12);
        assert.deepEqual([text[0].text, text[0].size], ["C", "9"]);
        near(text[3].x, 174, "label of D# x");
        near(text[3].y, 96, "label of D# y: 2 below the line's angle");

        await setScale(page, native, edo(31));
        drawn = await lines(page);
        assert.equal(drawn.length, 31);
        assert.ok(drawn.every((l) => l.width === 1));
        text = await labels(page);
        assert.deepEqual(text.map((t) => t.text), Array.from({ length: 16 }, (_, i) => String(2 * i)));
        assert.ok(text.every((t) => t.size === "6"));

        await setScale(page, native, edo(19));
        assert.ok((await lines(page)).every((l) => l.width === 2), "19 degrees keep width 2");

        // Bohlen-Pierce: 13 degrees over 1902 cents. Each takes its own direction, a 13th of a turn apart.
        await setScale(page, native, bohlenPierce);
        drawn = await lines(page);
        const angles = drawn.map((l) => (Math.atan2(l.x - 94, 94 - l.y) + 2 * Math.PI) % (2 * Math.PI));
        const gaps = angles.slice(1).map((a, i) => a - angles[i]);
        assert.ok(gaps.every((g) => Math.abs(g - (2 * Math.PI) / 13) < 1e-3), `gaps ${gaps}`);
        assert.equal(new Set((await labels(page)).map((t) => `${Math.round(t.x)},${Math.round(t.y)}`)).size, 13, "no two labels share a place");
    });

    test("polar: every dot of 12-TET, Bohlen-Pierce and an edited scale is drawn inside the canvas", async () => {
        const { page, native } = await openTuning();
        await page.click(".viz-btn[data-mode='polar']");
        const dotColours = async () => page.evaluate(async () => {
            const m = await import("/js/tuning-views.js");
            const ctx = document.getElementById("polar-canvas").getContext("2d");
            const n = m.tuning.currentIntervals.length;
            return m.tuning.currentIntervals.map((c, i) => {
                const p = m.polarPoint(i, n, c);
                const inside = p.x >= 8 && p.x <= 392 && p.y >= 8 && p.y <= 392;
                const [r, g, b] = ctx.getImageData(Math.round(p.x), Math.round(p.y), 1, 1).data;
                return { inside, rgb: [r, g, b], radius: p.r };
            });
        });
        for (const [list, name] of [[edo(12), "12-TET"], [bohlenPierce, "Bohlen-Pierce"], [[...edo(12).slice(0, 5), 2400, ...edo(12).slice(6)], "edited to 2400"]]) {
            await setScale(page, native, list);
            const dots = await dotColours();
            for (const [i, dot] of dots.entries()) {
                assert.ok(dot.inside, `${name} degree ${i}`);
                if (i > 0)
                    assert.deepEqual(dot.rgb, [107, 142, 78], `${name} degree ${i} is drawn where it lies`);
            }
            near(dots[6].radius, Math.min(1, list[6] / list[list.length - 1]) * 185, `${name} radius of degree 6`);
        }
    });

    test("polar: no label lies under a dot (C of 12-TET beside C#, and crowded 19- and 31-degree scales)", async () => {
        const { page, native } = await openTuning();
        await page.click(".viz-btn[data-mode='polar']");
        for (const [list, name] of [[edo(12), "12-TET"], [edo(19), "19-EDO"], [edo(31), "31-EDO"]]) {
            await setScale(page, native, list);
            const covered = await page.evaluate(async () => {
                const m = await import("/js/tuning-views.js");
                const ctx = document.getElementById("polar-canvas").getContext("2d");
                const n = m.tuning.currentIntervals.length;
                const dots = m.tuning.currentIntervals.map((c, i) => m.polarPoint(i, n, c));
                return m.polarLabelPoints(ctx).flatMap((label) => {
                    const found = [];
                    // No other dot reaches into the label's box...
                    for (const [j, dot] of dots.entries()) {
                        const dx = Math.max(Math.abs(dot.x - label.x) - label.w / 2, 0);
                        const dy = Math.max(Math.abs(dot.y - label.y) - label.h / 2, 0);
                        if (j !== label.degree && dx * dx + dy * dy < 36)
                            found.push(`${label.text} under dot ${j}`);
                    }
                    // ...and no dot's fill is drawn inside it.
                    const box = ctx.getImageData(Math.round(label.x - label.w / 2), Math.round(label.y - label.h / 2),
                                                 Math.max(1, Math.round(label.w)), label.h).data;
                    for (let k = 0; k < box.length; k += 4)
                        if (box[k] === 107 && box[k + 1] === 142 && box[k + 2] === 78) {
                            found.push(`${label.text} shows a dot's fill`);
                            break;
                        }
                    return found;
                });
            });
            assert.deepEqual(covered, [], name);
        }
    });

    test("polar: at every number of equal divisions the generator offers, no label overlaps another", async () => {
        const twelveNames = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];
        const { page, native } = await openTuning();
        const [low, high] = await page.$eval("#gen-divisions", (input) => [Number(input.min), Number(input.max)]);
        assert.ok(low >= 2 && high >= 53, `the generator offers ${low} to ${high}`);
        await page.click(".viz-btn[data-mode='polar']");
        // Every text the view draws, with the box its glyphs cover on the canvas.
        await page.evaluate(() => {
            const draw = CanvasRenderingContext2D.prototype.fillText;
            window.polarTexts = [];
            CanvasRenderingContext2D.prototype.fillText = function (text, x, y, ...rest) {
                if (this.canvas.id === "polar-canvas") {
                    const m = this.measureText(text);
                    window.polarTexts.push({ text, left: x - m.actualBoundingBoxLeft, right: x + m.actualBoundingBoxRight,
                                             top: y - m.actualBoundingBoxAscent, bottom: y + m.actualBoundingBoxDescent });
                }
                return draw.call(this, text, x, y, ...rest);
            };
        });
        const problems = [];
        for (let n = low; n <= high; ++n) {
            await page.evaluate(() => { window.polarTexts = []; });
            await setScale(page, native, edo(n));
            const texts = await page.evaluate(() => window.polarTexts);
            // Twelve degrees are named C to B, others numbered.
            const degree = (t) => (n === 12 ? twelveNames.indexOf(t.text) : Number(t.text));
            if (texts.length === 0 || degree(texts[0]) !== 0)
                problems.push(`${n}: degree 0 is not labelled`);
            for (let a = 0; a < texts.length; ++a)
                for (let b = a + 1; b < texts.length; ++b) {
                    const p = texts[a], q = texts[b];
                    if (p.left < q.right && q.left < p.right && p.top < q.bottom && q.top < p.bottom)
                        problems.push(`${n}: "${p.text}" overlaps "${q.text}"`);
                }
            // Thinned labels keep a regular step: 0, k, 2k, ...
            const step = texts.length > 1 ? degree(texts[1]) : n;
            if (!(step >= 1) || !texts.every((t, i) => degree(t) === i * step))
                problems.push(`${n}: labels ${texts.map((t) => t.text).join(" ")}`);
            if (n === 53)
                await harness.screenshot(page.locator("#polar-canvas"), "tuning-polar-53.png");
        }
        assert.deepEqual(problems, []);
    });

    test("matrix and rotation wrap at the scale's period", async () => {
        const { page, native } = await openTuning();
        const matrix = () => page.$$eval("#matrix-view tr", (rows) => rows.map((r) => [...r.children].map((c) => [c.textContent, c.title])));
        const rotation = () => page.$$eval("#rotation-view tr", (rows) => rows.map((r) => [...r.children].map((c) => [c.textContent, c.className])));

        await page.click(".viz-btn[data-mode='matrix']");
        let m = await matrix();
        assert.deepEqual(m[0].map((c) => c[0]), ["", ...["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]]);
        for (let i = 1; i <= 12; ++i)
            assert.equal(m[i][i][0], "0", "the diagonal");
        assert.deepEqual(m[5][1], ["800", `800.0${cent}`], "E down to C wraps to 800");
        assert.deepEqual(m[1][8], ["700", `700.0${cent}`]);

        await setScale(page, native, bohlenPierce);
        m = await matrix();
        assert.deepEqual(m[2][1], ["1756", `1755.7${cent}`], "degree 1 to 0 wraps at 1902, not 1200");
        assert.deepEqual(m[13][1], ["146", `146.3${cent}`]);

        await page.click(".viz-btn[data-mode='rotation']");
        let r = await rotation();
        assert.deepEqual(r[0].map((c) => c[0]), ["Mode", ...Array.from({ length: 13 }, (_, i) => String(i + 1))]);
        for (const row of r.slice(1))
            assert.deepEqual(row.slice(1).map((c) => c[0]), ["-", ...Array(12).fill("146")], "every step of every mode is one step of 146.3");

        await setScale(page, native, edo(12));
        r = await rotation();
        assert.equal(r.length, 13);
        for (const row of r.slice(1)) {
            assert.deepEqual(row.slice(1).map((c) => c[0]), ["-", ...Array(11).fill("100")]);
            assert.ok(row.slice(2).every((c) => c[1] === "int-cell medium"));
        }
        // A just major scale: steps in the three classes.
        await setScale(page, native, [0, 203.91, 386.31, 498.04, 701.96, 884.36, 1088.27, 1200]);
        r = await rotation();
        assert.deepEqual(r[1].slice(1).map((c) => c[0] + " " + c[1].replace("int-cell", "").trim()),
                         ["- ", "204 medium", "182 medium", "112 medium", "204 medium", "182 medium", "204 medium"]);
        await setScale(page, native, [0, 50, 400, 1200]);
        r = await rotation();
        assert.deepEqual(r[1].slice(2).map((c) => c[1]), ["int-cell small", "int-cell large"]);
        assert.deepEqual(r[3].slice(1).map((c) => c[0]), ["-", "800", "50"], "mode 3 wraps from 400 to 1200 + 0");
    });

    test("matrix and rotation: 31 degrees scroll under a header row and column that stay in view, end above the held-notes bar; small tables are centred", async () => {
        const { page, native } = await openTuning();
        // Where the view's corner cells and last row are once the view is scrolled to its end.
        const scrolledToEnd = (id) => page.evaluate((id) => {
            const view = document.getElementById(id);
            view.scrollTop = view.scrollHeight;
            view.scrollLeft = view.scrollWidth;
            const rows = view.querySelectorAll("tr");
            const seen = (element) => {
                const r = element.getBoundingClientRect();
                return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === element;
            };
            const head = rows[0].lastElementChild;
            const last = rows[rows.length - 1];
            const bar = document.getElementById("held-notes-bar").getBoundingClientRect();
            // Nothing scrolled shows between the view's edge and the header row or column.
            const edge = view.getBoundingClientRect();
            const isValueCell = (x, y) => document.elementFromPoint(x, y)?.matches("tr:not(:first-child) > :not(:first-child)") ?? false;
            const rowHead = last.firstElementChild.getBoundingClientRect();
            const colHead = head.getBoundingClientRect();
            const edgesClear = !isValueCell(edge.left + 2, rowHead.top + rowHead.height / 2)
                               && !isValueCell(colHead.left + colHead.width / 2, edge.top + 2);
            return { edgesClear, scrolled: view.scrollTop > 0 || view.scrollLeft > 0, headSeen: seen(head), rowHeadSeen: seen(last.firstElementChild),
                     lastCellSeen: seen(last.lastElementChild), lastRowAboveBar: last.getBoundingClientRect().bottom <= bar.top + 0.5 };
        }, id);
        await setScale(page, native, edo(31));
        await native.pushHeldNotes([60, 64, 67], [261.6256, 285.3047, 311.127]);
        for (const mode of ["matrix", "rotation"]) {
            await page.click(`.viz-btn[data-mode='${mode}']`);
            assert.deepEqual(await scrolledToEnd(mode + "-view"),
                             { edgesClear: true, scrolled: true, headSeen: true, rowHeadSeen: true, lastCellSeen: true, lastRowAboveBar: true }, mode);
        }

        // A small table sits in the middle of the view (the matrix is as wide as the view).
        await native.pushHeldNotes([], []);
        await setScale(page, native, edo(5));
        const placement = (id) => page.evaluate((id) => {
            const view = document.getElementById(id).getBoundingClientRect();
            const table = document.querySelector(`#${id} table`).getBoundingClientRect();
            return { left: table.left - view.left, right: view.right - table.right, top: table.top - view.top, bottom: view.bottom - table.bottom };
        }, id);
        for (const mode of ["matrix", "rotation"]) {
            await page.click(`.viz-btn[data-mode='${mode}']`);
            const p = await placement(mode + "-view");
            assert.ok(Math.abs(p.top - p.bottom) <= 1 && p.top > 50, `${mode} centred vertically: ${JSON.stringify(p)}`);
            assert.ok(Math.abs(p.left - p.right) <= 1, `${mode} centred horizontally: ${JSON.stringify(p)}`);
            if (mode === "rotation")
                assert.ok(p.left > 50, `the rotation table keeps its own width: ${JSON.stringify(p)}`);
        }
    });

    test("view buttons show one view at a time", async () => {
        const { page } = await openTuning();
        for (const mode of ["polar", "matrix", "truekeys", "rotation", "circle"]) {
            await page.click(`.viz-btn[data-mode='${mode}']`);
            const state = await page.evaluate(() => ({
                buttons: [...document.querySelectorAll(".viz-btn.active")].map((b) => b.dataset.mode),
                shown: [...document.querySelectorAll("#viz-container > .viz-view")].filter((v) => getComputedStyle(v).display !== "none").map((v) => v.id),
            }));
            assert.deepEqual(state, { buttons: [mode], shown: [mode + "-view"] });
        }
    });

    test("screenshots of every view for 12-TET, 19-EDO and Bohlen-Pierce with notes held", async () => {
        const { page, native } = await openTuning();
        const scales = [["12tet", edo(12), [60, 64, 67]], ["19edo", edo(19), [60, 66, 71]], ["bohlen-pierce", bohlenPierce, [60, 64, 67]]];
        for (const [name, list, notes] of scales) {
            await setScale(page, native, list, { name });
            const period = list[list.length - 1];
            const n = list.length - 1;
            const freqs = notes.map((note) => {
                const r = note - 60;
                const octave = Math.floor(r / n);
                return 261.6256 * 2 ** ((octave * period + list[r - octave * n]) / 1200);
            });
            await native.pushHeldNotes(notes, freqs);
            for (const mode of ["circle", "polar", "matrix", "truekeys", "rotation"]) {
                await page.click(`.viz-btn[data-mode='${mode}']`);
                await harness.screenshot(page, `tuning-${name}-${mode}.png`);
            }
            await page.click(".viz-btn[data-mode='circle']");
        }
    });
});
