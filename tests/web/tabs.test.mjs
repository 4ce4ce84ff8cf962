// The Synth, Mod and Effects tabs: every sound parameter has its control, the 16 rows of the
// modulation matrix, and pictures of the three tabs (kept as test artefacts). Harness:
// harness/page-harness.mjs.
import { describe, test } from "node:test";
import assert from "node:assert/strict";

import { usePageHarness } from "./harness/page-harness.mjs";
import { modDestNames, modSourceNames, sliderRelayIds, toggleRelayIds } from "./harness/parameters.mjs";

const harness = usePageHarness();

const gesture = (native, id) => native.relayEvents(id)
    .filter((e) => e.eventType !== "requestInitialUpdate")
    .map((e) => (e.eventType === "sliderDragStarted" ? "start" : e.eventType === "sliderDragEnded" ? "end" : e.value));

test("every relay has its control on the Synth, Mod or Effects tab or in the footer, except those of other tabs", async () => {
    const { page } = await harness.open();
    const found = await page.evaluate(({ sliders, toggles }) => {
        const inTabs = (element) => Boolean(element?.closest("#synth-tab, #mod-tab, #effects-tab, .footer-bar"));
        const modRow = (id) => {
            const match = /^modSlot(\d+)(Src|Dst|Amt|On)$/.exec(id);
            if (!match)
                return null;
            const row = document.getElementById("mod-row-" + match[1]);
            const cell = { Src: ".mod-col-src select", Dst: ".mod-col-dst select", Amt: ".mod-amt-slider", On: ".mod-col-on input" }[match[2]];
            return row?.querySelector(cell);
        };
        const missing = [];
        for (const id of sliders)
            if (!inTabs(document.getElementById("knob-" + id) ?? document.getElementById("select-" + id) ?? modRow(id)))
                missing.push(id);
        for (const id of toggles)
            if (!inTabs(document.getElementById("toggle-" + id) ?? modRow(id)))
                missing.push(id);
        return missing;
    }, { sliders: sliderRelayIds, toggles: toggleRelayIds });
    // The tuning parameters live on the Tuning tab; velocityCurve has a relay and no control.
    assert.deepEqual(found, ["tuningPreset", "tonic", "masterTune", "octaveStretch", "velocityCurve"]);

    // The oscillators' table dropdowns list the 28 factory tables in five groups, in index order.
    const tables = await page.evaluate(() => ["A", "B"].map((osc) => [...document.querySelectorAll(`#select-osc${osc}Table optgroup`)]
        .map((group) => group.label + ": " + [...group.querySelectorAll("option")].map((o) => o.value).join(","))));
    const groups = ["Analog: 0,1,2,3,4,5,6", "Digital: 7,8,9,10,11", "Formant: 12,13,14,15", "Spectral: 16,17,18,19,20,21",
                    "Organic: 22,23,24,25,26,27"];
    assert.deepEqual(tables, [groups, groups]);
});

describe("the modulation matrix", () => {
    const rowState = (page, slot) => page.evaluate((slot) => {
        const row = document.getElementById("mod-row-" + slot);
        const selects = row.querySelectorAll("select");
        return { on: row.querySelector("input[type=checkbox]").checked, disabled: row.classList.contains("disabled"),
                 source: selects[0].options[selects[0].selectedIndex].textContent,
                 destination: selects[1].options[selects[1].selectedIndex].textContent,
                 slider: row.querySelector(".mod-amt-slider").value, amount: row.querySelector(".mod-col-val").textContent };
    }, slot);

    test("16 rows, each showing its slot's source, destination, amount and on state from the relays", async () => {
        const { page, native } = await harness.open({ initialUpdates: false });
        const rows = await page.evaluate(() => [...document.querySelectorAll("#mod-matrix-rows > .mod-row")].map((row) => ({
            id: row.id,
            cells: [...row.children].map((c) => c.className).join(" "),
            slot: row.querySelector(".mod-col-slot").textContent,
            sources: [...row.querySelectorAll(".mod-col-src option")].map((o) => o.textContent),
            destinations: [...row.querySelectorAll(".mod-col-dst option")].map((o) => o.textContent),
            slider: [row.querySelector(".mod-amt-slider").min, row.querySelector(".mod-amt-slider").max,
                     row.querySelector(".mod-amt-slider").step],
        })));
        assert.equal(rows.length, 16);
        rows.forEach((row, i) => assert.deepEqual(row, {
            id: "mod-row-" + i, cells: "mod-col-on mod-col-slot mod-col-src mod-col-dst mod-col-amt mod-col-val",
            slot: String(i + 1), sources: modSourceNames, destinations: modDestNames, slider: ["0", "1000", "1"],
        }));

        // Before the first updates: nothing chosen, the amount at its bottom.
        const unset = { on: false, disabled: true, source: "None", destination: "None", slider: "0", amount: "-100%" };
        assert.deepEqual(await rowState(page, 0), unset);
        assert.deepEqual(await rowState(page, 15), unset);

        native.sendInitialUpdates();
        await native.settle();
        assert.deepEqual(await rowState(page, 7), { ...unset, slider: "500", amount: "0%" });

        // Each row follows its own slot's relays.
        native.setValue("modSlot3Src", 4);
        native.setValue("modSlot3Dst", 25);
        native.setValue("modSlot3Amt", 0.5);
        native.setValue("modSlot3On", true);
        native.setValue("modSlot12Amt", -0.25);
        native.setValue("modSlot15Dst", 23);
        await native.settle();
        assert.deepEqual(await rowState(page, 3), { on: true, disabled: false, source: "LFO4", destination: "OscB Warp",
                                                    slider: "750", amount: "+50%" });
        assert.equal((await rowState(page, 12)).amount, "-25%");
        assert.equal((await rowState(page, 15)).destination, "Pitch");
        assert.deepEqual(await rowState(page, 2), { ...unset, slider: "500", amount: "0%" });
    });

    test("a row's controls set its slot, also while the row is switched off", async () => {
        const { page, native } = await harness.open();
        await page.evaluate(() => window.switchTab("mod"));
        const row = page.locator("#mod-row-5");

        await row.locator(".mod-col-src select").selectOption("Velocity");
        await row.locator(".mod-col-dst select").selectOption("OscB Warp");
        await native.settle();
        assert.deepEqual(gesture(native, "modSlot5Src"), ["start", 7, "end"]);
        assert.deepEqual(gesture(native, "modSlot5Dst"), ["start", 25, "end"]);
        assert.equal((await rowState(page, 5)).disabled, true, "the row is still off");

        // Slider: a press starts the gesture, each input sends the amount, the release ends it;
        // the amount steps by 0.01, so the slider settles on multiples of 5.
        const box = await row.locator(".mod-amt-slider").boundingBox();
        await page.mouse.move(box.x + box.width * 0.5, box.y + box.height / 2);
        await page.mouse.down();
        await page.mouse.move(box.x + box.width * 0.9, box.y + box.height / 2, { steps: 3 });
        await page.mouse.up();
        await native.settle();
        const events = gesture(native, "modSlot5Amt");
        assert.equal(events[0], "start");
        assert.equal(events.at(-1), "end");
        assert.ok(events.length >= 3, JSON.stringify(events));
        const state = await rowState(page, 5);
        assert.equal(Number(state.slider) % 5, 0, `slider at ${state.slider}`);
        assert.equal(state.amount, `+${Math.round((Number(state.slider) / 1000 * 2 - 1) * 100)}%`);

        // Let go far from the slider: the gesture ends all the same.
        native.clearLog();
        await page.mouse.move(box.x + box.width * 0.5, box.y + box.height / 2);
        await page.mouse.down();
        await page.mouse.move(box.x + box.width * 0.6, box.y + 300, { steps: 2 });
        await page.mouse.up();
        await native.settle();
        assert.equal(gesture(native, "modSlot5Amt")[0], "start");
        assert.equal(gesture(native, "modSlot5Amt").at(-1), "end");
        assert.equal(gesture(native, "modSlot5Amt").filter((e) => e === "end").length, 1);

        native.clearLog();
        await page.evaluate(() => {
            const slider = document.querySelector("#mod-row-5 .mod-amt-slider");
            slider.value = "503";
            slider.dispatchEvent(new Event("input"));
        });
        await native.settle();
        const sent = gesture(native, "modSlot5Amt");
        assert.equal(sent.length, 1);
        assert.ok(Math.abs(sent[0] - 0.01) < 1e-9, `sent ${sent[0]}`);
        assert.deepEqual(await rowState(page, 5), { on: false, disabled: true, source: "Velocity", destination: "OscB Warp",
                                                    slider: "505", amount: "+1%" });

        // Double-click: amount 0.
        native.clearLog();
        await row.locator(".mod-amt-slider").dblclick();
        await native.settle();
        assert.equal(gesture(native, "modSlot5Amt").filter((v) => typeof v === "number").at(-1), 0);
        assert.equal((await rowState(page, 5)).amount, "0%");

        // The check box switches the slot; the row is greyed only while it is off.
        await row.locator("input[type=checkbox]").check();
        await native.settle();
        assert.deepEqual(native.relayEvents("modSlot5On").at(-1), { eventType: "valueChanged", value: true });
        assert.equal((await rowState(page, 5)).disabled, false);
        const opacity = () => row.evaluate((element) => getComputedStyle(element).opacity);
        assert.equal(await opacity(), "1");
        await row.locator("input[type=checkbox]").uncheck();
        await native.settle();
        assert.equal(native.values.get("modSlot5On"), false);
        assert.equal(await opacity(), "0.45");
    });
});

test("the Synth tab fits the 1200 x 800 window: every control and readout above the footer, nothing to scroll", async () => {
    // Free LFOs show their Rate knobs and readouts; synced ones show their Division dropdowns.
    for (const sync of [false, true]) {
        const { page } = await harness.open({ values: { lfo1Sync: sync, lfo2Sync: sync, lfo3Sync: sync, lfo4Sync: sync } });
        const layout = await page.evaluate(() => {
            const tab = document.getElementById("synth-tab");
            const area = tab.getBoundingClientRect();
            const footer = document.querySelector(".footer-bar").getBoundingClientRect();
            const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== "hidden";
            const parts = [...tab.querySelectorAll(".knob, .knob-label, .knob-value, .dropdown-group, select, .toggle-btn, canvas, .section-header")]
                .filter(shown);
            const outside = parts.map((e) => ({ what: e.id || e.className + " " + e.textContent.trim().slice(0, 12), box: e.getBoundingClientRect() }))
                .filter(({ box }) => box.top < area.top || box.bottom > Math.min(area.bottom, footer.top) || box.left < area.left || box.right > area.right)
                .map(({ what, box }) => `${what} ${Math.round(box.top)}..${Math.round(box.bottom)}`);
            return { outside, count: parts.length, scrolls: tab.scrollHeight > tab.clientHeight,
                     headers: [...tab.querySelectorAll(".section-header")].map((h) => h.firstChild.textContent.trim()) };
        });
        assert.deepEqual(layout.outside, [], `LFOs synced: ${sync}`);
        assert.equal(layout.scrolls, false, `LFOs synced: ${sync}`);
        assert.ok(layout.count > 150, "the controls were found");
        assert.deepEqual(layout.headers, ["Oscillator A", "Oscillator B", "Sub Oscillator", "Noise", "Performance", "Filter A",
                                          "Filter B", "Amp Envelope", "Filter Envelope", "LFO 1", "LFO 2", "LFO 3", "LFO 4"]);
    }
});

test("pictures of the Synth, Mod and Effects tabs", async () => {
    const { page, native, consoleProblems } = await harness.open({
        values: { oscBLevel: 0.6, oscAUnison: 4, filtACutoff: 2400, filtARes: 0.35, lfo2Sync: true, reverbBypass: true,
                  delayMix: 0.25, modSlot0On: true, modSlot0Src: 1, modSlot0Dst: 3, modSlot0Amt: 0.4 },
    });
    // The arcs have eased to their values when two display frames draw them alike.
    await page.waitForFunction(() => {
        const arcs = [...document.querySelectorAll(".knob-vine")].map((c) => c.getAttribute("stroke-dasharray")).join();
        const same = arcs === window.__lastArcs;
        window.__lastArcs = arcs;
        return same;
    }, null, { polling: "raf" });
    for (const tab of ["synth", "mod", "effects"]) {
        await page.evaluate((tab) => window.switchTab(tab), tab);
        // The tabs' colours fade over 0.2 s: wait for the fades to finish.
        await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
        const file = await harness.screenshot(page, `page-${tab}-tab.png`);
        assert.ok(file.endsWith(".png"));
    }
    assert.deepEqual(consoleProblems(), []);
    assert.deepEqual(native.failures, []);
});
