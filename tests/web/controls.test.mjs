// The page's control kit against the fake native side: what every control shows after the relays'
// first updates, and how knobs, dropdowns and buttons set their parameters. Harness:
// harness/page-harness.mjs.
import { describe, test } from "node:test";
import assert from "node:assert/strict";

import { usePageHarness } from "./harness/page-harness.mjs";

const harness = usePageHarness();

const tabOf = (id) => (/^(delay|chorus|dist|reverb|eq)/.test(id) ? "effects" : "synth");

async function showTabOf(page, id) {
    if (!/^(masterVol|oscMix)$/.test(id))
        await page.evaluate((tab) => window.switchTab(tab), tabOf(id));
}

/** The centre of a knob's face, brought into view. */
async function faceCentre(page, id) {
    await showTabOf(page, id);
    const face = page.locator(`#knob-${id} .knob-visual`);
    await face.scrollIntoViewIfNeeded();
    const box = await face.boundingBox();
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

const text = (page, selector) => page.locator(selector).textContent();

/** Only the value changes a relay received, as plain values. */
const sentValues = (native, id) => native.relayEvents(id).filter((e) => e.eventType === "valueChanged").map((e) => e.value);

/** The gesture shape of a relay's events: "start", "end" and the values. */
const gesture = (native, id) => native.relayEvents(id)
    .filter((e) => e.eventType !== "requestInitialUpdate")
    .map((e) => (e.eventType === "sliderDragStarted" ? "start" : e.eventType === "sliderDragEnded" ? "end" : e.value));

const near = (actual, expected, what) => assert.ok(Math.abs(actual - expected) < 1e-9, `${what}: ${actual} is not ${expected}`);

// Every knob's value text with every parameter at its default.
const knobDefaults = {
    masterVol: "80%", oscMix: "50%",
    subLevel: "0%", noiseLevel: "0%", pitchBendRange: "2 st", glideTime: "100ms",
    ampAttack: "10ms", ampDecay: "300ms", ampSustain: "70%", ampRelease: "500ms",
    filtAttack: "10ms", filtDecay: "500ms", filtSustain: "50%", filtRelease: "500ms", filtAEnvDepth: "0%", filtBEnvDepth: "0%",
    delayTime: "375ms", delayFeedback: "30%", delayMix: "0%",
    chorusRate: "1.0 Hz", chorusDepth: "50%", chorusMix: "0%",
    distDrive: "0%", distMix: "0%",
    reverbSize: "50%", reverbDamp: "50%", reverbPredelay: "20ms", reverbMix: "0%", reverbModDepth: "30%", reverbModRate: "1.0 Hz",
    eqLowGain: "0.0 dB", eqMidGain: "0.0 dB", eqMidFreq: "1.0kHz", eqHighGain: "0.0 dB",
};
for (const osc of ["oscA", "oscB"])
    Object.assign(knobDefaults, { [osc + "Pos"]: "0%", [osc + "Level"]: osc === "oscA" ? "80%" : "0%", [osc + "Pan"]: "C",
                                  [osc + "Coarse"]: "0 st", [osc + "Fine"]: "0 ct", [osc + "Phase"]: "0%", [osc + "Unison"]: "1",
                                  [osc + "Detune"]: "20%", [osc + "Width"]: "50%", [osc + "WarpAmt"]: "0%" });
for (const f of ["filtA", "filtB"])
    Object.assign(knobDefaults, { [f + "Cutoff"]: "20.0kHz", [f + "Res"]: "0%", [f + "Drive"]: "0%", [f + "KeyTrack"]: "0%" });
for (let n = 1; n <= 4; ++n)
    knobDefaults[`lfo${n}Rate`] = "1.0 Hz";

// Every dropdown's shown choice with every parameter at its default.
const dropdownDefaults = {
    oscAWarpType: "Off", oscBWarpType: "Off", subShape: "Sine", subOctave: "-1 Oct", subRouting: "Post-Filter",
    noiseType: "White", glideMode: "Off", filtAType: "LP24", filtBType: "LP24", filtRouting: "Serial",
    delayMode: "Normal", distType: "SoftClip",
    lfo1Shape: "Sine", lfo2Shape: "Sine", lfo3Shape: "Sine", lfo4Shape: "Sine",
    lfo1Division: "1/4", lfo2Division: "1/4", lfo3Division: "1/4", lfo4Division: "1/4",
};

// Every button's text with every parameter at its default.
const buttonDefaults = { delaySync: "Off", reverbBypass: "ON", delayBypass: "ON", chorusBypass: "ON", distBypass: "ON", eqBypass: "ON" };
for (let n = 1; n <= 4; ++n)
    Object.assign(buttonDefaults, { [`lfo${n}Sync`]: "Free", [`lfo${n}FreeRun`]: "Retrig" });

async function shownControls(page) {
    return page.evaluate(({ knobs, dropdowns, buttons }) => ({
        knobs: Object.fromEntries(knobs.map((id) => [id, document.getElementById("val-" + id)?.textContent])),
        dropdowns: Object.fromEntries(dropdowns.map((id) => {
            const select = document.getElementById("select-" + id);
            return [id, select?.options[select.selectedIndex]?.textContent];
        })),
        buttons: Object.fromEntries(buttons.map((id) => [id, document.getElementById("toggle-" + id)?.textContent])),
        knobCount: document.querySelectorAll(".knob-vine").length,
    }), { knobs: Object.keys(knobDefaults), dropdowns: Object.keys(dropdownDefaults), buttons: Object.keys(buttonDefaults) });
}

describe("what the controls show", () => {
    test("after the first updates every control shows its parameter's default", async () => {
        const { page, consoleProblems } = await harness.open();
        assert.deepEqual(await shownControls(page),
                         { knobs: knobDefaults, dropdowns: dropdownDefaults, buttons: buttonDefaults, knobCount: 67 }); // with the Tuning tab's A4 knob
        assert.deepEqual(consoleProblems(), []);
    });

    test("before the first updates the controls show their parameters at 0 and off, then follow the updates", async () => {
        const { page, native } = await harness.open({ initialUpdates: false });
        const shown = await shownControls(page);
        assert.equal(shown.knobs.oscALevel, "0%");
        assert.equal(shown.knobs.delayTime, "1ms");
        assert.equal(shown.knobs.eqLowGain, "-12.0 dB");
        assert.equal(shown.dropdowns.filtAType, "LP12");
        assert.equal(shown.buttons.reverbBypass, "ON");
        native.sendInitialUpdates();
        await native.settle();
        assert.deepEqual((await shownControls(page)).knobs, knobDefaults);
    });

    // Plain values away from the defaults and the text each formatter makes of them.
    const valueTexts = [
        ["oscAPan", -0.5, "50L"], ["oscAPan", 0.25, "25R"], ["oscACoarse", 7, "+7 st"], ["oscACoarse", -5, "-5 st"],
        ["oscAFine", 12.3, "+12 ct"], ["oscAUnison", 8, "8"], ["filtAEnvDepth", -0.5, "-50%"], ["filtBEnvDepth", 0.25, "+25%"],
        ["ampAttack", 2.5, "2.5s"], ["ampRelease", 20, "20.0s"], ["glideTime", 0.05, "50ms"], ["delayTime", 1.5, "1.50s"],
        ["filtACutoff", 440, "440Hz"], ["eqMidFreq", 8000, "8.0kHz"], ["lfo1Rate", 12, "12 Hz"], ["lfo2Rate", 0.5, "0.5 Hz"],
        ["chorusRate", 10, "10.0 Hz"], ["reverbModRate", 5, "5.0 Hz"], ["reverbPredelay", 200, "200ms"],
        ["eqLowGain", -3.5, "-3.5 dB"], ["eqHighGain", 6, "+6.0 dB"], ["pitchBendRange", 48, "48 st"],
        ["delayFeedback", 0.95, "95%"], ["masterVol", 0.333, "33%"],
    ];
    test("a knob's text shows its parameter's plain value in its unit", async () => {
        const { page, native } = await harness.open();
        for (const [id, value, expected] of valueTexts) {
            native.setValue(id, value);
            await native.settle();
            assert.equal(await text(page, "#val-" + id), expected, `${id} = ${value}`);
        }
    });

    test("host changes reach knobs, dropdowns and buttons", async () => {
        const { page, native } = await harness.open();
        native.setValue("oscADetune", 0.55);
        native.setValue("filtBType", 5);
        native.setValue("delaySync", true);
        native.setValue("distBypass", true);
        await native.settle();
        assert.equal(await text(page, "#val-oscADetune"), "55%");
        assert.equal(await page.locator("#select-filtBType").inputValue(), "BP24");
        assert.equal(await text(page, "#toggle-delaySync"), "On");
        assert.equal(await text(page, "#toggle-distBypass"), "OFF");
    });
});

describe("knob gestures", () => {
    // Double-click on face, label or value text sets exactly the default; the value change is a
    // gesture of its own, outside any drag.
    const resets = [
        { id: "delayTime", from: 1.2, part: ".knob-visual", plain: 0.375, shown: "375ms" },
        { id: "eqMidFreq", from: 300, part: ".knob-label", plain: 1000, shown: "1.0kHz" },
        { id: "lfo1Rate", from: 7, part: ".knob-value", plain: 1, shown: "1.0 Hz" },
        { id: "oscAUnison", from: 5, part: ".knob-visual", plain: 1, shown: "1" },
        { id: "glideTime", from: 2, part: ".knob-visual", plain: 0.1, shown: "100ms" },
        { id: "masterVol", from: 0.2, part: ".footer-label", plain: 0.8, shown: "80%" },
    ];
    test("a double-click sets the parameter's default", async () => {
        const { page, native } = await harness.open({ values: Object.fromEntries(resets.map((r) => [r.id, r.from])) });
        for (const { id, part, plain, shown } of resets) {
            await showTabOf(page, id);
            const target = part === ".knob-visual" ? page.locator(`#knob-${id} ${part}`)
                                                   : page.locator(`#knob-${id}`).locator(`xpath=..`).locator(part);
            native.clearLog();
            await target.dblclick();
            await native.settle();
            const values = sentValues(native, id);
            assert.equal(values.length, 1, `${id}: one value`);
            near(values[0], plain, id);
            assert.equal(gesture(native, id).at(-1), values[0], `${id}: the value comes after any drag has ended`);
            assert.equal(await text(page, "#val-" + id), shown);
            near(native.values.get(id), Math.fround(plain), id);
        }
    });

    test("a drag sends start, one value per movement, end, and clamps at both ends", async () => {
        const { page, native } = await harness.open();
        const { x, y } = await faceCentre(page, "oscALevel");
        await page.mouse.move(x, y);
        await page.mouse.down();
        for (let i = 1; i <= 4; ++i)
            await page.mouse.move(x + i, y - 5 * i);       // 5 px up each: +0.025
        await page.mouse.move(x + 40, y - 100);            // far above: clamps at 1
        await page.mouse.move(x + 60, y - 140);            // further: still 1
        await page.mouse.move(x + 60, y - 139);            // 1 px down from the clamp
        await page.mouse.up();
        await native.settle();
        const events = gesture(native, "oscALevel");
        assert.equal(events[0], "start");
        assert.equal(events.at(-1), "end");
        const values = events.slice(1, -1);
        assert.equal(values.length, 7);
        [0.825, 0.85, 0.875, 0.9, 1, 1, 0.995].forEach((v, i) => near(values[i], v, `movement ${i + 1}`));
        assert.equal(await text(page, "#val-oscALevel"), "100%");

        // Downwards it clamps at 0, also when the mouse leaves the knob and is released elsewhere.
        native.clearLog();
        await page.mouse.move(x, y);
        await page.mouse.down();
        await page.mouse.move(x, y + 400);
        await page.mouse.move(x + 300, y + 500);
        await page.mouse.up();
        await native.settle();
        assert.deepEqual(gesture(native, "oscALevel"), ["start", 0, 0, "end"]);
        assert.equal(await text(page, "#val-oscALevel"), "0%");
    });

    test("a 56 px drag takes Unison from 1 to 8, in one movement and in 56 one-pixel movements", async () => {
        const { page, native } = await harness.open();
        const { x, y } = await faceCentre(page, "oscAUnison");
        await page.mouse.move(x, y);
        await page.mouse.down();
        await page.mouse.move(x, y - 56);
        await page.mouse.up();
        await native.settle();
        assert.deepEqual(gesture(native, "oscAUnison"), ["start", 8, "end"]);
        assert.equal(await text(page, "#val-oscAUnison"), "8");

        const slow = await faceCentre(page, "oscBUnison");
        await page.mouse.move(slow.x, slow.y);
        await page.mouse.down();
        for (let i = 1; i <= 56; ++i)
            await page.mouse.move(slow.x, slow.y - i);
        await page.mouse.up();
        await native.settle();
        const values = sentValues(native, "oscBUnison");
        assert.equal(values.length, 56);
        // Eight pixels per step, rounded to the nearest step: 2 from about 4 px, 3 from 12 px ... 8 from 52 px.
        assert.deepEqual([3, 5, 11, 13, 51, 53, 56].map((px) => values[px - 1]), [1, 2, 2, 3, 7, 8, 8]);
        assert.equal(await text(page, "#val-oscBUnison"), "8");
    });

    // Slow drags on wide stepped ranges (0.005 per pixel) add up too.
    const slowDrags = [
        { id: "oscACoarse", pixels: 10, shown: "+2 st" },     // 10 × 0.005 × 48 = 2.4 steps
        { id: "pitchBendRange", pixels: 10, shown: "4 st" },  // from 2: 2 + 10 × 0.005 × 47 = 4.35
        { id: "oscBCoarse", pixels: -21, shown: "-5 st" },    // down: 21 × 0.24 = 5.04 steps
    ];
    test("slow one-pixel drags move the wide stepped knobs", async () => {
        const { page, native } = await harness.open();
        for (const { id, pixels, shown } of slowDrags) {
            const { x, y } = await faceCentre(page, id);
            await page.mouse.move(x, y);
            await page.mouse.down();
            for (let i = 1; i <= Math.abs(pixels); ++i)
                await page.mouse.move(x, y - Math.sign(pixels) * i);
            await page.mouse.up();
            await native.settle();
            assert.equal(await text(page, "#val-" + id), shown, id);
        }
    });

    test("the wheel steps Unison one voice per notch and moves continuous knobs by 2 %, without scrolling", async () => {
        const { page, native } = await harness.open();
        const { x, y } = await faceCentre(page, "oscAUnison");
        const scrollBefore = await page.evaluate(() => document.getElementById("synth-tab").scrollTop);
        await page.evaluate(() => {
            window.__wheels = 0;
            window.addEventListener("wheel", () => ++window.__wheels, { capture: true, passive: true });
        });
        // One notch at a time: each waits until the page has handled it, so none merges with the next.
        let notches = 0;
        const notch = async (deltaX, deltaY) => {
            await page.mouse.wheel(deltaX, deltaY);
            await page.waitForFunction((n) => window.__wheels >= n, ++notches);
        };
        await page.mouse.move(x, y);
        // The parameter's echo of the first notch reaches the page only after the second notch was
        // sent (a busy plug-in): the third notch still counts on from the second.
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
        await notch(40, 0);   // a sideways gesture lowers
        await native.settle();
        assert.deepEqual(gesture(native, "oscAUnison"), [2, 3, 4, 3, 2]);
        assert.equal(await text(page, "#val-oscAUnison"), "2");

        const level = await faceCentre(page, "oscBDetune");
        await page.mouse.move(level.x, level.y);
        await notch(0, -100);
        await notch(0, -100);
        await notch(0, 100);
        await native.settle();
        const values = sentValues(native, "oscBDetune");
        [0.22, 0.24, 0.22].forEach((v, i) => near(values[i], v, "wheel notch " + (i + 1)));
        assert.equal(await page.evaluate(() => document.getElementById("synth-tab").scrollTop), scrollBefore);
    });
});

describe("the knob's arc", () => {
    // Reads pixels of a screenshot inside the page: [r, g, b] at each (x, y) of the image.
    async function pixels(page, png, points) {
        return page.evaluate(async ({ base64, points }) => {
            const blob = await (await fetch("data:image/png;base64," + base64)).blob();
            const bitmap = await createImageBitmap(blob);
            const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
            const context = canvas.getContext("2d");
            context.drawImage(bitmap, 0, 0);
            return points.map(([x, y]) => [...context.getImageData(Math.round(x), Math.round(y), 1, 1).data.slice(0, 3)]);
        }, { base64: png.toString("base64"), points });
    }

    // The arc's colour is #5a7a6a: green above red; the track and the background are warm.
    const isArc = ([r, g]) => g > r + 10;

    // Screen points on the standard knob's circle (centre 26,26, radius 22) at a clock angle.
    const onCircle = (clockDegrees) => {
        const radians = (clockDegrees - 90) * Math.PI / 180;
        return [26 + 22 * Math.cos(radians), 26 + 22 * Math.sin(radians)];
    };
    const gap = [onCircle(270), onCircle(250), onCircle(290)];    // 9 o'clock and around it: the empty quarter
    const top = onCircle(0);                                         // 12 o'clock, a sixth of the way
    const end = onCircle(225 - 8);                                   // just before 7:30, the end of the scale

    const cases = [["oscAPos", 0.02], ["oscAPhase", 0.1], ["oscAWarpAmt", 0.3], ["oscBPos", 0.5], ["oscBPhase", 1]];
    test("the arc covers its share of the face and never anything of the empty quarter", async () => {
        const { page, native } = await harness.open();
        for (const [id, fraction] of cases)
            native.setValue(id, fraction);
        await native.settle();
        // The arcs ease to their values (the shown length is the dash's first number).
        await page.waitForFunction((cases) => cases.every(([id, fraction]) => {
            const dash = Number(document.getElementById("vine-" + id).getAttribute("stroke-dasharray").split(" ")[0]);
            return Math.abs(dash - fraction * 103.67) < 0.02;
        }), cases);
        for (const [id, fraction] of cases) {
            const png = await page.locator(`#knob-${id} .knob-visual`).screenshot();
            const [g1, g2, g3, t, e] = await pixels(page, png, [...gap, top, end]);
            for (const p of [g1, g2, g3])
                assert.ok(!isArc(p), `a stray arc in the empty quarter at ${fraction}: ${p}`);
            assert.equal(isArc(t), fraction > 0.17, `12 o'clock at ${fraction}: ${t}`);
            assert.equal(isArc(e), fraction === 1, `the scale's end at ${fraction}: ${e}`);
        }
    });
});

describe("dropdowns and buttons", () => {
    test("choosing an option sends one gesture with the plain index; the relay's answer is shown", async () => {
        const { page, native } = await harness.open();
        await page.locator("#select-filtAType").selectOption("HP24");
        await page.locator("#select-lfo3Shape").selectOption("S&H");
        await native.settle();
        assert.deepEqual(gesture(native, "filtAType"), ["start", 3, "end"]);
        assert.deepEqual(gesture(native, "lfo3Shape"), ["start", 4, "end"]);
        assert.equal(native.values.get("filtAType"), 3);
        assert.equal(await page.locator("#select-filtAType").inputValue(), "HP24");
    });

    test("a button clicked before its relay's first update sends true", async () => {
        const { page, native } = await harness.open({ initialUpdates: false });
        await page.evaluate(() => window.switchTab("effects"));
        // The page is still hidden (it shows itself once the first updates are in): the click
        // comes from the page's own code, as a click a user gave just then would.
        await page.evaluate(() => document.getElementById("toggle-delaySync").click());
        await native.settle();
        assert.deepEqual(native.relayEvents("delaySync"), [{ eventType: "requestInitialUpdate" }, { eventType: "valueChanged", value: true }]);
        assert.equal(await text(page, "#toggle-delaySync"), "On");
    });

    test("the LFO sync button shows the division when synced and the rate when free, each keeping its value", async () => {
        const { page, native } = await harness.open();
        const shown = () => page.evaluate(() => [1, 2].map((n) => ({
            rate: getComputedStyle(document.getElementById(`lfo${n}-rate-wrap`)).display !== "none",
            division: getComputedStyle(document.getElementById(`lfo${n}-div-wrap`)).display !== "none",
            shape: getComputedStyle(document.getElementById(`select-lfo${n}Shape`)).display !== "none",
            button: document.getElementById(`toggle-lfo${n}Sync`).textContent,
            active: document.getElementById(`toggle-lfo${n}Sync`).classList.contains("active"),
        })));
        const free = { rate: true, division: false, shape: true, button: "Free", active: false };
        const synced = { rate: false, division: true, shape: true, button: "Sync", active: true };
        assert.deepEqual(await shown(), [free, free]);

        native.setValue("lfo1Rate", 5);
        await page.click("#toggle-lfo1Sync");
        await native.settle();
        assert.deepEqual(native.relayEvents("lfo1Sync").at(-1), { eventType: "valueChanged", value: true });
        assert.deepEqual(await shown(), [synced, free]);

        await page.locator("#select-lfo1Division").selectOption("1/8T");
        await page.click("#toggle-lfo1Sync");
        await native.settle();
        assert.deepEqual(await shown(), [free, free]);
        assert.equal(await text(page, "#val-lfo1Rate"), "5.0 Hz");

        native.setValue("lfo1Sync", true);
        native.setValue("lfo2Sync", true);
        await native.settle();
        assert.deepEqual(await shown(), [synced, synced]);
        assert.equal(await page.locator("#select-lfo1Division").inputValue(), "1/8T");

        await page.click("#toggle-lfo2FreeRun");
        await native.settle();
        assert.equal(await text(page, "#toggle-lfo2FreeRun"), "Free Run");
        assert.deepEqual(await shown(), [synced, synced], "free run changes only its own look");
    });

    test("a bypassed effect greys its controls, which ignore the mouse, and its button reads OFF and switches it back", async () => {
        const { page, native } = await harness.open();
        await page.evaluate(() => window.switchTab("effects"));
        const look = () => page.evaluate(() => {
            const section = document.getElementById("section-chorus");
            const row = section.querySelector(".param-row");
            const button = document.getElementById("toggle-chorusBypass");
            const face = document.querySelector("#knob-chorusDepth .knob-visual").getBoundingClientRect();
            const hit = document.elementFromPoint(face.x + face.width / 2, face.y + face.height / 2);
            return { bypassed: section.classList.contains("bypassed"), opacity: getComputedStyle(row).opacity,
                     visible: getComputedStyle(row).display !== "none", knobTakesMouse: Boolean(hit?.closest("#knob-chorusDepth")),
                     text: button.textContent, off: button.classList.contains("off") };
        });
        assert.deepEqual(await look(), { bypassed: false, opacity: "1", visible: true, knobTakesMouse: true, text: "ON", off: false });

        await page.click("#toggle-chorusBypass");
        await native.settle();
        assert.equal(native.values.get("chorusBypass"), true);
        assert.deepEqual(await look(), { bypassed: true, opacity: "0.35", visible: true, knobTakesMouse: false, text: "OFF", off: true });
        await harness.screenshot(page.locator("#section-chorus"), "page-effect-bypassed.png");

        // A drag on the greyed knob does nothing.
        native.clearLog();
        const face = await page.locator("#knob-chorusDepth .knob-visual").boundingBox();
        await page.mouse.move(face.x + 26, face.y + 26);
        await page.mouse.down();
        await page.mouse.move(face.x + 26, face.y - 20);
        await page.mouse.up();
        await native.settle();
        assert.deepEqual(native.relayEvents("chorusDepth"), []);

        await page.click("#toggle-chorusBypass");
        await native.settle();
        assert.equal(native.values.get("chorusBypass"), false);
        assert.deepEqual(await look(), { bypassed: false, opacity: "1", visible: true, knobTakesMouse: true, text: "ON", off: false });
    });
});
