// The page's frame in headless Chromium: loading, tabs, the page globals the plug-in calls, and
// the layout of the fixed frame. Harness: harness/page-harness.mjs.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import path from "node:path";

import { readResourceTable, repoRoot, usePageHarness } from "./harness/page-harness.mjs";

const harness = usePageHarness();

const activeTabs = (page) => page.evaluate(() => ({
    tabs: [...document.querySelectorAll(".tab.active")].map((t) => t.dataset.tab),
    panels: [...document.querySelectorAll(".tab-content.active")].map((p) => p.id),
}));

test("the page loads every script and style without a console error or a failed request", async () => {
    const { page, native, consoleProblems, pageErrors } = await harness.open();
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(consoleProblems(), []);
    assert.deepEqual(harness.served.filter((s) => s.status !== 200), [], "no request failed");
    assert.deepEqual(native.failures, []);
    assert.deepEqual(native.unknownCalls, []);

    // Every file of the page is one the editor serves (a file missing from its table would load
    // here only by accident).
    const table = readResourceTable();
    const files = readdirSync(path.join(repoRoot, "web"), { recursive: true, withFileTypes: true })
        .filter((e) => e.isFile())
        .map((e) => "/" + path.relative(path.join(repoRoot, "web"), path.join(e.parentPath ?? e.path, e.name)));
    assert.deepEqual(files.filter((f) => !table.has(f)), []);

    // The page is 1200 x 800 and does not scroll itself.
    const frame = await page.evaluate(() => ({
        width: document.body.clientWidth, height: document.body.clientHeight,
        scrolls: (window.scrollTo(0, 500), window.scrollY !== 0),
        header: document.querySelector(".header-bar").getBoundingClientRect().height,
        footer: document.querySelector(".footer-bar").getBoundingClientRect().height,
        title: document.querySelector("h1").textContent,
    }));
    assert.deepEqual(frame, { width: 1200, height: 800, scrolls: false, header: 34, footer: 68, title: "K-VESSIK" });
});

test("the Synth tab and its panel are the only active ones at start", async () => {
    const { page } = await harness.open();
    assert.deepEqual(await activeTabs(page), { tabs: ["synth"], panels: ["synth-tab"] });
});

test("clicking a tab shows its panel alone; the wavetable editor hears only of its own tab", async () => {
    const { page } = await harness.open();
    await page.evaluate(() => {
        window.__calls = [];
        window.WavetableEditor = { onTabActivated: () => window.__calls.push("activated"),
                                   onTabDeactivated: () => window.__calls.push("deactivated") };
    });
    const calls = () => page.evaluate(() => window.__calls.splice(0));

    for (const tab of ["mod", "tuning", "effects", "synth"]) {
        await page.click(`.tab[data-tab="${tab}"]`);
        assert.deepEqual(await activeTabs(page), { tabs: [tab], panels: [tab + "-tab"] });
    }
    assert.deepEqual(await calls(), [], "switching among the other four tabs tells the editor nothing");

    await page.click('.tab[data-tab="wavetable"]');
    await page.click('.tab[data-tab="wavetable"]');
    assert.deepEqual(await calls(), ["activated", "activated"], "a click on the active Wavetable tab activates again");
    assert.deepEqual(await activeTabs(page), { tabs: ["wavetable"], panels: ["wavetable-tab"] });

    await page.click('.tab[data-tab="mod"]');
    await page.click('.tab[data-tab="effects"]');
    assert.deepEqual(await calls(), ["deactivated"], "leaving the Wavetable tab deactivates once");

    // Without the editor's script nothing breaks.
    await page.evaluate(() => { delete window.WavetableEditor; });
    await page.evaluate(() => { window.switchTab("wavetable"); window.switchTab("synth"); });
    assert.deepEqual(await activeTabs(page), { tabs: ["synth"], panels: ["synth-tab"] });
});

test("a tall panel scrolls inside the content area while the header, tabs and footer stay put", async () => {
    const { page } = await harness.open();
    const rects = () => page.evaluate(() => [".header-bar", ".tab-bar", ".footer-bar"]
        .map((s) => JSON.stringify(document.querySelector(s).getBoundingClientRect())));
    const before = await rects();
    const scrolled = await page.evaluate(() => {
        // Every tab fits the window as built: a spacer makes the Synth panel taller than the area.
        const panel = document.getElementById("synth-tab");
        const spacer = document.createElement("div");
        spacer.style.height = "1200px";
        panel.appendChild(spacer);
        panel.scrollTop = 10000;
        return { tall: panel.scrollHeight > panel.clientHeight, top: panel.scrollTop,
                 page: document.scrollingElement.scrollTop, overflowX: getComputedStyle(panel).overflowX };
    });
    assert.ok(scrolled.tall, "the Synth panel is taller than the area");
    assert.ok(scrolled.top > 0);
    assert.equal(scrolled.page, 0);
    assert.equal(scrolled.overflowX, "hidden");
    assert.deepEqual(await rects(), before);
});

test("the globals the plug-in and the wavetable editor call are on window", async () => {
    const { page, native, pageErrors, consoleLine } = await harness.open();
    // The Tuning tab reads the engine 300 ms after the start; the calls below come after it.
    await page.waitForFunction(() => window.refreshTuningState !== undefined);
    await consoleLine("[Tuning] System ready");
    await native.settle();
    native.clearLog();
    const kinds = await page.evaluate(() => [typeof window.updateHeldNotes, typeof window.switchTab,
                                             typeof window.JuceGetNativeFunction]);
    assert.deepEqual(kinds, ["function", "function", "function"]);

    await native.pushHeldNotes([60, 64], [261.6256, 329.6276]);
    await native.pushHeldNotes([], []);
    assert.deepEqual(pageErrors, []);

    // JuceGetNativeFunction is the framework's lookup: a call reaches the native side and resolves.
    const answer = await page.evaluate(() => window.JuceGetNativeFunction("getTuningName")());
    assert.equal(answer, "12-TET Standard");
    assert.deepEqual(native.invokes("getTuningName").map((c) => c.params), [[]]);

    // A test can change the answers; one never given keeps its call open without holding up the rest.
    native.answer("getTuningName", async () => "Zarlino");
    native.answer("getTonicNote", () => new Promise(() => {}));
    const answers = await page.evaluate(() => {
        window.__open = window.JuceGetNativeFunction("getTonicNote")();
        return window.JuceGetNativeFunction("getTuningName")("ignored", 3);
    });
    assert.equal(answers, "Zarlino");
    await native.settle(100);
    assert.deepEqual(native.invokes("getTuningName").at(-1).params, ["ignored", 3]);
    const openCall = native.invokes("getTonicNote").at(-1).resultId;
    assert.equal(native.log.filter((e) => e.eventId === "__juce__complete" && e.payload.promiseId === openCall).length, 0);
});

test("text selection is off for the page and on for text fields", async () => {
    const { page } = await harness.open();
    const selection = await page.evaluate(() => {
        const input = document.createElement("input");
        document.body.appendChild(input);
        const result = [getComputedStyle(document.body).webkitUserSelect, getComputedStyle(input).webkitUserSelect];
        input.remove();
        return result;
    });
    assert.deepEqual(selection, ["none", "text"]);
});

test("the preset menu floats above the tabs and the panels, centred on the window", async () => {
    const { page } = await harness.open();
    const menu = await page.evaluate(() => {
        const menu = document.getElementById("preset-menu");
        menu.innerHTML = '<div class="preset-menu-category">Pads</div><div class="preset-menu-grid">'
                         + '<div class="preset-menu-item">Glass Harp</div><div class="preset-menu-item">Slow Tide</div></div>';
        const hiddenDisplay = getComputedStyle(menu).display;
        menu.classList.add("visible");
        const box = menu.getBoundingClientRect();
        const tabBar = document.querySelector(".tab-bar").getBoundingClientRect();
        const overTabs = document.elementFromPoint(box.x + 20, tabBar.y + tabBar.height / 2);
        const overPanel = document.elementFromPoint(box.x + 20, box.bottom - 5);
        return { hiddenDisplay, top: box.top, centre: box.x + box.width / 2, width: box.width,
                 coversTabs: menu.contains(overTabs), coversPanel: menu.contains(overPanel) };
    });
    assert.deepEqual(menu, { hiddenDisplay: "none", top: 34, centre: 600, width: 540, coversTabs: true, coversPanel: true });
});

// Every dropdown of the page with the colours the design gives it.
const dropdownLooks = {
    "param-select": { background: "rgb(235, 217, 199)", border: "rgb(139, 115, 85)", size: "10px" },
    "mod-row": { background: "rgb(250, 240, 227)", border: "rgb(184, 160, 140)", size: "11px" },
    tuning: { background: "rgba(245, 230, 211, 0.9)", border: "rgb(139, 115, 85)", size: "10px" },
};

test("every dropdown is drawn by the page in the design's colours, font and arrow, and every tab fits the window", async () => {
    const { page } = await harness.open();
    await page.evaluate(() => {
        for (const id of ["library-content", "generator-content"])
            document.getElementById(id).classList.add("expanded");
    });
    const seen = new Set();
    const heights = {};
    const fits = {};
    for (const tab of ["synth", "mod", "tuning", "effects", "wavetable"]) {
        const found = await page.evaluate((tab) => {
            window.switchTab(tab);
            const panel = document.getElementById(tab + "-tab");
            const selects = [...document.querySelectorAll("select")].filter((s) => s.getClientRects().length > 0);
            return {
                fits: panel.scrollHeight <= panel.clientHeight,
                selects: selects.map((s) => {
                    const c = getComputedStyle(s);
                    const option = getComputedStyle(s.options[0]);
                    return { id: s.id || `${s.closest(".mod-row")?.id} ${s.parentElement.className}`, kind: s.classList.contains("param-select") ? "param-select" : s.closest(".mod-row") ? "mod-row" : "tuning",
                             appearance: c.appearance, arrow: /^url\("data:image\/svg\+xml/.test(c.backgroundImage) && c.backgroundRepeat === "no-repeat",
                             background: c.backgroundColor, border: c.borderTopColor, colour: c.color, size: c.fontSize,
                             serif: /^(Garamond|"Garamond")/.test(c.fontFamily) || c.fontFamily === getComputedStyle(document.body).fontFamily,
                             roomForArrow: parseFloat(c.paddingRight) >= 14, height: s.getBoundingClientRect().height,
                             option: [option.backgroundColor, option.color] };
                }),
            };
        }, tab);
        fits[tab] = found.fits;
        for (const s of found.selects) {
            seen.add(s.id);
            const look = dropdownLooks[s.kind];
            assert.deepEqual({ appearance: s.appearance, arrow: s.arrow, background: s.background, border: s.border, colour: s.colour,
                               size: s.size, serif: s.serif, roomForArrow: s.roomForArrow, option: s.option },
                             { appearance: "none", arrow: true, background: look.background, border: look.border, colour: "rgb(60, 47, 47)",
                               size: look.size, serif: true, roomForArrow: true, option: ["rgb(245, 230, 211)", "rgb(60, 47, 47)"] }, s.id);
            (heights[s.kind] ??= new Set()).add(s.height);
        }
    }
    // 2 wavetable, 2 warp, 3 sub, noise, glide, 2 filter types, routing, 4 LFO shapes (the synced
    // divisions are hidden), 32 in the mod matrix, library and generator, delay mode, distortion.
    assert.equal(seen.size, 2 + 2 + 3 + 1 + 1 + 2 + 1 + 4 + 32 + 2 + 2);
    // The design's sizes: a 10 px text with 3 px above and below, not the theme's 27 px.
    for (const [kind, set] of Object.entries(heights))
        assert.ok([...set].every((h) => h <= 22), `${kind} dropdowns: heights ${[...set]}`);
    // Every tab fits the window (the Synth tab's controls are checked one by one in tabs.test.mjs).
    assert.deepEqual(fits, { synth: true, mod: true, tuning: true, effects: true, wavetable: true });
});

test("every number the page shows is set in lining figures", async () => {
    const { page, native } = await harness.open();
    await page.evaluate(() => window.switchTab("tuning"));
    await page.evaluate(() => window.updateHeldNotes([60, 67], [261.6256, 391.9954]));
    await native.settle();
    // Every element with a digit in its own text, every field and dropdown whose value has one.
    const notLining = await page.evaluate(() => {
        const found = [];
        for (const element of document.querySelectorAll("body *")) {
            const own = [...element.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join("");
            const value = element.matches("input:not([type=range]):not([type=checkbox]), select") ? element.value
                        : element.matches("select") ? element.options[element.selectedIndex]?.textContent : "";
            if (!/\d/.test(own) && !/\d/.test(value ?? "") && !(element.matches("select") && /\d/.test(element.options[element.selectedIndex]?.textContent ?? "")))
                continue;
            const numeric = getComputedStyle(element).fontVariantNumeric;
            if (!numeric.includes("lining-nums"))
                found.push(`${element.tagName.toLowerCase()}#${element.id}.${element.className?.baseVal ?? element.className}: "${own || value}" (${numeric})`);
        }
        return found;
    });
    assert.deepEqual(notLining, []);
    // The values that change in place keep their width from digit to digit.
    const tabular = await page.evaluate(() => ["val-oscALevel", "val-masterVol", "ref-pitch-value"]
        .map((id) => getComputedStyle(document.getElementById(id)).fontVariantNumeric));
    assert.ok(tabular.slice(0, 2).every((v) => v.includes("tabular-nums")), JSON.stringify(tabular));
});
