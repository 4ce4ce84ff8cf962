// The preset browser in the header: the display, the categorised menu, previous and next, the
// in-page save dialog, and names from files shown as text. Harness: harness/page-harness.mjs.
import { describe, test } from "node:test";
import assert from "node:assert/strict";

import { usePageHarness } from "./harness/page-harness.mjs";

const harness = usePageHarness();

const display = (page) => page.evaluate(() => ({
    category: document.getElementById("preset-current-category").textContent,
    name: document.getElementById("preset-current-name").textContent,
}));

const menuContent = (page) => page.evaluate(() => [...document.getElementById("preset-menu").children].map((child) =>
    child.classList.contains("preset-menu-category")
        ? "# " + child.textContent
        : [...child.children].map((item) => (item.classList.contains("active") ? "*" : "") + item.textContent
                                            + (item.dataset.category ? "" : " (no category)")).join(" | ")));

const menuOpen = (page) => page.evaluate(() => document.getElementById("preset-menu").classList.contains("visible"));
const noticeText = (page) => page.evaluate(() => {
    const notice = document.getElementById("page-notice");
    return notice?.classList.contains("visible") ? notice.textContent : "";
});
// Settles until `done()` holds (a page's chain of native calls can outlast one settling).
async function settleUntil(native, done, timeoutMs = 30000) {
    const deadline = Date.now() + timeoutMs;
    await native.settle();
    // Each round waits for the page's next message (the chain's next call), never for idle time.
    while (!done() && Date.now() < deadline) {
        await Promise.race([native.nextMessage(), new Promise((resolve) => setTimeout(resolve, Math.max(0, deadline - Date.now())))]);
        await native.settle();
    }
    await native.settle();
}
// Opens the page once the browser has read the list and the current preset.
async function openPage(options) {
    const opened = await harness.open(options);
    await settleUntil(opened.native, () => opened.native.invokes("getCurrentPreset").length > 0);
    return opened;
}
const invokedNames = (native) => native.invokes().map((c) => c.name);

const presetCalls = ["getPresetListWithCategories", "getCurrentPreset", "loadPresetFromCategory", "loadPresetByName",
                     "selectNextPreset", "selectPreviousPreset", "savePreset", "isFactoryPreset", "deletePreset"];
const presetInvokes = (native) => invokedNames(native).filter((n) => presetCalls.includes(n));
// The preset browser's own calls with their arguments; other tabs may read the plug-in meanwhile.
const presetCallsMade = (native) => native.invokes().filter((c) => presetCalls.includes(c.name));

test("at start the list is read, then the current preset, and the display shows it with its category", async () => {
    const list = { Pads: ["Glass Harp", "Twin"], Lead: ["Twin", "Brass Ember"], User: ["Mine"] };
    // current name -> [category shown, name shown]
    const cases = [
        ["Default", "", "Default"],          // the plug-in's start name is in no category
        ["", "", "— Init —"],
        ["Glass Harp", "Pads", "Glass Harp"],
        ["Twin", "Pads", "Twin"],            // in two categories: the first in the list's key order
        ["Mine", "User", "Mine"],
    ];
    for (const [current, category, name] of cases) {
        const { page, native } = await openPage({ answers: {
            getPresetListWithCategories: JSON.stringify(list), getCurrentPreset: current } });
        assert.deepEqual(presetInvokes(native), ["getPresetListWithCategories", "getCurrentPreset"], current);
        assert.deepEqual(await display(page), { category, name }, `current "${current}"`);
    }
    const { page } = await openPage();
    const elements = await page.evaluate(() => [...document.querySelector(".preset-browser").children].map((e) =>
        `${e.id} ${e.className} "${e.textContent}" "${e.title}"`));
    assert.deepEqual(elements, ['btn-preset-prev preset-nav "‹" "Previous Preset"',
                                'preset-display preset-display "Default" "Click to browse presets"',
                                'btn-preset-next preset-nav "›" "Next Preset"',
                                'btn-preset-save preset-save "★" "Save Preset"']);
});

test("a list that cannot be read leaves an empty menu and logs one [Presets] line", async () => {
    const { page, consoleMessages } = await openPage({ answers: { getPresetListWithCategories: "{not json" } });
    await page.click("#preset-display");
    assert.deepEqual(await menuContent(page), []);
    assert.equal(consoleMessages.filter((m) => m.text.startsWith("[Presets] refreshList failed:")).length, 1);
    assert.deepEqual(await display(page), { category: "", name: "Default" });
});

describe("the menu", () => {
    // Categories as a file listing gives them (by character code), one outside the order table,
    // one empty; Pluck, Keys, ... are not in the list at all.
    const list = {
        Bass: ["Deep Root", "Sub"],
        Drone: [],
        Lead: ["Brass Ember"],
        Pads: ["Glass Harp", "Slow Tide"],
        Textures: ["Fog"],
        User: ["Mine", "Night"],
        FX: ["Riser"],
    };

    test("lists the categories in their order, User after the factory ones and unknown ones last", async () => {
        const { page } = await openPage({ answers: { getPresetListWithCategories: JSON.stringify(list),
                                                         getCurrentPreset: "Slow Tide" } });
        assert.equal(await menuOpen(page), false);
        await page.click("#preset-display");
        assert.equal(await menuOpen(page), true);
        assert.deepEqual(await menuContent(page), [
            "# Pads", "Glass Harp | *Slow Tide",
            "# Drone", "",
            "# Lead", "Brass Ember",
            "# Bass", "Deep Root | Sub",
            "# FX", "Riser",
            "# User", "Mine | Night",
            "# Textures", "Fog",
        ]);
        const items = await page.evaluate(() => [...document.querySelectorAll(".preset-menu-item")].slice(0, 2)
            .map((i) => [i.dataset.name, i.dataset.category]));
        assert.deepEqual(items, [["Glass Harp", "Pads"], ["Slow Tide", "Pads"]]);

        // Centred on the window under the header, above the tabs.
        const box = await page.locator("#preset-menu").boundingBox();
        assert.equal(box.y, 34);
        assert.ok(Math.abs(box.x + box.width / 2 - 600) <= 1, JSON.stringify(box));
        const onTop = await page.evaluate(() => document.elementFromPoint(600, 50).closest("#preset-menu") !== null);
        assert.ok(onTop, "the menu covers the tab bar");
        await harness.screenshot(page, "presets-menu-open.png");
    });

    test("opens and closes on the display, closes on a click elsewhere, stays open on a click inside", async () => {
        const { page } = await openPage({ answers: { getPresetListWithCategories: JSON.stringify(list) } });
        const steps = [
            ["#preset-display", true],
            [".preset-menu-category >> nth=0", true],
            ["#preset-display", false],
            ["#preset-display", true],
            ["#preset-current-name", false],   // inside the display
            ["#preset-display", true],
            [".header-bar h1", false],
            ["#preset-display", true],
            [{ x: 100, y: 600 }, false],      // the Synth tab, left of the menu
        ];
        for (const [selector, open] of steps) {
            if (typeof selector === "string")
                await page.click(selector);
            else
                await page.mouse.click(selector.x, selector.y);
            assert.equal(await menuOpen(page), open, `after a click on ${JSON.stringify(selector)}`);
        }
    });

    test("a click on a preset loads it from its category (a user preset by name) and shows it", async () => {
        const cases = [
            ["Pads", "Glass Harp", "loadPresetFromCategory", ["Pads", "Glass Harp"]],
            ["Textures", "Fog", "loadPresetFromCategory", ["Textures", "Fog"]],
            ["User", "Night", "loadPresetByName", ["Night"]],
        ];
        for (const [category, name, call, params] of cases) {
            const { page, native } = await openPage({ answers: { getPresetListWithCategories: JSON.stringify(list) } });
            await page.click("#preset-display");
            native.clearLog();
            await page.click(`.preset-menu-item[data-name="${name}"]`);
            await native.settle();
            assert.deepEqual(presetCallsMade(native).map((c) => [c.name, c.params]), [[call, params]]);
            assert.deepEqual(await display(page), { category, name });
            assert.equal(await menuOpen(page), false);
            await page.click("#preset-display");
            assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll(".preset-menu-item.active")].map((i) => i.textContent)),
                             [name]);
        }
    });

    test("a preset that fails to load is not shown as loaded, and the failure is shown", async () => {
        const { page, native } = await openPage({ answers: {
            getPresetListWithCategories: JSON.stringify(list), getCurrentPreset: "Sub", loadPresetByName: false } });
        await page.click("#preset-display");
        await page.click('.preset-menu-item[data-name="Mine"]');
        await native.settle();
        assert.deepEqual(await display(page), { category: "Bass", name: "Sub" });
        assert.equal(await noticeText(page), "The preset “Mine” could not be loaded.");
        assert.equal(await menuOpen(page), true, "the menu stays open for another choice");
        assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll(".preset-menu-item.active")].map((i) => i.textContent)),
                         ["Sub"]);
    });

    test("no tooltip of the browser lies over the open menu; its tooltips come back when it closes", async () => {
        const { page } = await openPage({ answers: { getPresetListWithCategories: JSON.stringify({ Pads: ["Bone Cathedral"] }) } });
        const titles = () => page.evaluate(() => [...document.querySelectorAll(".preset-browser, .preset-browser *, #preset-menu, #preset-menu *")]
            .filter((e) => e.hasAttribute("title")).map((e) => `${e.id}: ${e.title}`));
        const closed = ["btn-preset-prev: Previous Preset", "preset-display: Click to browse presets",
                        "btn-preset-next: Next Preset", "btn-preset-save: Save Preset"];
        assert.deepEqual(await titles(), closed);
        await page.hover("#preset-display");
        await page.click("#preset-display");
        assert.equal(await menuOpen(page), true);
        assert.deepEqual(await titles(), [], "while the menu is open");
        await page.hover(".preset-menu-item");
        assert.deepEqual(await titles(), [], "while the menu is open");
        await page.click("#preset-display");
        assert.deepEqual(await titles(), closed, "after a click on the display");
        await page.click("#preset-display");
        await page.mouse.click(100, 600);
        assert.deepEqual(await titles(), closed, "after a click elsewhere");
    });

    test("a name cut short in the display or a menu item is shown whole while the pointer is on it", async () => {
        const long = "A Preset Whose Name Is Far Too Long For Its Cell In The Menu Or The Header";
        const longUser = "Another Long Name, Of A User Preset This Time, In The Menu";
        const { page } = await openPage({ answers: {
            getPresetListWithCategories: JSON.stringify({ Pads: ["Bone Cathedral", long], User: ["Short", longUser] }),
            getCurrentPreset: long } });
        // What the tip shows, whether what it shows is cut, and where it lies.
        const tip = () => page.evaluate(() => {
            const element = document.getElementById("preset-name-tip");
            if (!element || getComputedStyle(element).display === "none")
                return null;
            const box = element.getBoundingClientRect();
            return { text: element.textContent, cut: element.scrollWidth > element.clientWidth + 0.5,
                     box: { left: box.left, top: box.top, right: box.right, bottom: box.bottom } };
        });
        const boxOf = (selector) => page.locator(selector).boundingBox();
        const isCut = (selector) => page.$eval(selector, (e) => e.scrollWidth > e.clientWidth);

        assert.equal(await isCut("#preset-display"), true, "the display cuts the name");
        await page.hover("#preset-display");
        let shown = await tip();
        assert.equal(shown?.text, "Pads" + long);
        assert.equal(shown.cut, false);
        const display = await boxOf("#preset-display");
        assert.ok(shown.box.left >= 0 && shown.box.right <= 1200 && Math.abs(shown.box.top - display.y) < 1, JSON.stringify(shown.box));
        await harness.screenshot(page.locator(".header-bar"), "presets-whole-name-display.png");
        await page.mouse.move(100, 600);
        assert.equal(await tip(), null, "gone when the pointer leaves");

        await page.click("#preset-display");
        await page.hover("#preset-display");
        assert.equal(await tip(), null, "the display shows no tip over the open menu");
        const menu = await boxOf("#preset-menu");
        for (const [name, cut] of [[long, true], [longUser, true], ["Bone Cathedral", false], ["Short", false]]) {
            const selector = `.preset-menu-item[data-name="${name}"]`;
            assert.equal(await isCut(selector), cut, name);
            await page.hover(selector);
            shown = await tip();
            if (!cut) {
                assert.equal(shown, null, name);
                continue;
            }
            assert.equal(shown?.text, name);
            assert.equal(shown.cut, false, name);
            // Laid over its own item: the same row, inside the menu.
            const item = await boxOf(selector);
            assert.ok(Math.abs(shown.box.top - item.y) < 1 && Math.abs(shown.box.bottom - (item.y + item.height)) < 1, name);
            assert.ok(shown.box.left >= menu.x - 1 && shown.box.right <= menu.x + menu.width + 1, `${name}: ${JSON.stringify(shown.box)}`);
            await harness.screenshot(page.locator("#preset-menu"), `presets-whole-name-item-${cut && name === long ? "pads" : "user"}.png`);
        }
        await page.mouse.move(100, 600);
        assert.equal(await tip(), null);
    });
});

test("previous and next step, then show what the plug-in says is current, also in the open menu", async () => {
    const names = ["Deep Root", "Glass Harp", "Slow Tide"];
    let current = 1;
    const { page, native } = await openPage({ answers: {
        getCurrentPreset: () => names[current],
        selectNextPreset: () => names[current = (current + 1) % names.length],
        selectPreviousPreset: () => names[current = (current + names.length - 1) % names.length],
    } });
    assert.deepEqual(await display(page), { category: "Pads", name: "Glass Harp" });
    await page.click("#preset-display");
    const steps = [
        ["#btn-preset-next", "Slow Tide", "Pads"],
        ["#btn-preset-next", "Deep Root", "Bass"],
        ["#btn-preset-prev", "Slow Tide", "Pads"],
    ];
    for (const [button, name, category] of steps) {
        native.clearLog();
        await page.click(button);
        await native.settle();
        assert.deepEqual(presetInvokes(native), [button.endsWith("next") ? "selectNextPreset" : "selectPreviousPreset",
                                                "getCurrentPreset"]);
        assert.deepEqual(await display(page), { category, name });
        assert.equal(await menuOpen(page), true, "the buttons leave the menu open");
        assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll(".preset-menu-item.active")].map((i) => i.textContent)),
                         [name]);
    }
});

describe("saving", () => {
    const dialogState = (page) => page.evaluate(() => ({
        open: document.getElementById("preset-save-backdrop").classList.contains("visible"),
        label: document.getElementById("preset-save-label").textContent,
        value: document.getElementById("preset-save-name").value,
        message: document.getElementById("preset-save-message").textContent,
        button: document.getElementById("preset-save-ok").textContent,
    }));

    async function openSaveDialog(answers = {}) {
        const opened = await openPage({ answers });
        // The browser's prompt box is never used.
        await opened.page.evaluate(() => { window.prompt = () => { window.__promptUsed = true; return null; }; });
        await opened.page.click("#btn-preset-save");
        await opened.native.settle();
        return opened;
    }

    test("the dialog proposes the current name unless it is empty or a factory preset's", async () => {
        const cases = [
            ["Default", false, "Default"],
            ["Night", false, "Night"],
            ["Glass Harp", true, "My Preset"],
            ["", false, "My Preset"],
        ];
        for (const [current, factory, proposal] of cases) {
            const { page } = await openSaveDialog({ getCurrentPreset: current, isFactoryPreset: factory });
            assert.deepEqual(await dialogState(page),
                             { open: true, label: "Save preset as:", value: proposal, message: "", button: "OK" }, current);
            assert.equal(await page.evaluate(() => document.activeElement.id), "preset-save-name");
            assert.equal(await page.evaluate(() => window.__promptUsed), undefined);
        }
    });

    test("a name with spaces around it is saved trimmed, then the list and the current preset are read", async () => {
        const { page, native } = await openSaveDialog();
        native.clearLog();
        await page.fill("#preset-save-name", "  Night Pad  ");
        await page.press("#preset-save-name", "Enter");
        await settleUntil(native, () => native.invokes("getCurrentPreset").length > 0);
        const calls = presetCallsMade(native).map((c) => [c.name, ...c.params]);
        assert.deepEqual(calls, [["isFactoryPreset", "Night Pad"], ["getPresetListWithCategories"],
                                 ["savePreset", "Night Pad"], ["getPresetListWithCategories"], ["getCurrentPreset"]]);
        assert.equal((await dialogState(page)).open, false);
    });

    test("Cancel and Escape save nothing", async () => {
        for (const close of [(page) => page.click("#preset-save-cancel"), (page) => page.press("#preset-save-name", "Escape")]) {
            const { page, native } = await openSaveDialog();
            await page.fill("#preset-save-name", "Kept");
            await close(page);
            await native.settle();
            assert.equal((await dialogState(page)).open, false);
            assert.deepEqual(native.invokes("savePreset"), []);
        }
    });

    test("a refused name keeps the dialog open and says why", async () => {
        const cases = [
            ["", "Enter a name for the preset.", false],
            ["    ", "Enter a name for the preset.", false],
            ["Pads/Glass", "A preset name cannot contain /, \\ or :.", false],
            ["a\\b", "A preset name cannot contain /, \\ or :.", false],
            ["C:", "A preset name cannot contain /, \\ or :.", false],
            ["Glass Harp", "“Glass Harp” is the name of a factory preset. Choose another name.", false],
            // accepted by the page, refused by the plug-in (say, a disk error)
            ["Fine Name", "The preset “Fine Name” could not be saved.", true],
        ];
        // One page for every case: the dialog is closed and opened again between them.
        const { page, native } = await openSaveDialog({
            isFactoryPreset: ([n]) => n === "Glass Harp",
            savePreset: false,
        });
        for (const [i, [name, message, reachesPlugin]] of cases.entries()) {
            if (i > 0) {
                await page.click("#preset-save-cancel");
                await page.click("#btn-preset-save");
                await native.settle();
            }
            native.clearLog();
            await page.fill("#preset-save-name", name);
            await page.click("#preset-save-ok");
            await native.settle();
            // A name the page accepts goes through a chain of calls before the refusal shows.
            await page.waitForFunction(() => document.getElementById("preset-save-message").textContent !== "");
            const state = await dialogState(page);
            assert.equal(state.open, true, name);
            assert.equal(state.message, message, name);
            assert.equal(native.invokes("savePreset").length, reachesPlugin ? 1 : 0, name);
        }
    });

    test("saving over another user preset asks first; saving the current user preset does not", async () => {
        const list = JSON.stringify({ Pads: ["Glass Harp"], User: ["Night Pad", "Mine"] });
        const { page, native } = await openSaveDialog({ getPresetListWithCategories: list, getCurrentPreset: "Mine" });
        assert.equal((await dialogState(page)).value, "Mine");

        await page.fill("#preset-save-name", "Night Pad");
        await page.click("#preset-save-ok");
        await native.settle();
        assert.deepEqual(await dialogState(page), { open: true, label: "Save preset as:", value: "Night Pad",
                                                    message: "A user preset named “Night Pad” exists. Replace it?",
                                                    button: "Replace" });
        assert.deepEqual(native.invokes("savePreset"), []);
        await harness.screenshot(page, "presets-save-dialog.png");

        // Changing the name withdraws the question.
        await page.fill("#preset-save-name", "Night Pad 2");
        assert.equal((await dialogState(page)).button, "OK");
        await page.fill("#preset-save-name", "Night Pad");
        await page.click("#preset-save-ok");
        await native.settle();
        await page.click("#preset-save-ok");   // Replace
        await native.settle();
        assert.deepEqual(native.invokes("savePreset").map((c) => c.params), [["Night Pad"]]);
        assert.equal((await dialogState(page)).open, false);

        // The current preset, a user preset, is saved again without a question.
        await page.click("#btn-preset-save");
        await native.settle();
        await page.click("#preset-save-ok");
        await native.settle();
        assert.deepEqual(native.invokes("savePreset").map((c) => c.params), [["Night Pad"], ["Mine"]]);
    });
});

test("names and categories from files are shown as text and never run", async () => {
    const hostile = '<img src=x onerror="window.__ran=1">';
    const list = { [hostile]: [hostile + " A"], User: ["<b>bold</b>"] };
    const { page, native, pageErrors } = await openPage({ answers: {
        getPresetListWithCategories: JSON.stringify(list), getCurrentPreset: hostile + " A",
        isFactoryPreset: ([name]) => name === hostile } });
    assert.deepEqual(await display(page), { category: hostile, name: hostile + " A" });
    await page.click("#preset-display");
    assert.deepEqual(await menuContent(page), ["# User", "<b>bold</b>", "# " + hostile, "*" + hostile + " A"]);
    await page.click(".preset-menu-item >> nth=0");
    await native.settle();
    await page.click("#btn-preset-save");
    await native.settle();
    await page.fill("#preset-save-name", hostile);
    await page.click("#preset-save-ok");
    await native.settle();
    const markup = await page.evaluate(() => ({
        ran: window.__ran,
        elements: document.querySelectorAll(".preset-browser img, .preset-browser b, #preset-menu img, #preset-menu b, "
                                            + "#preset-save-backdrop img").length,
        message: document.getElementById("preset-save-message").textContent,
    }));
    assert.deepEqual(markup, { ran: undefined, elements: 0,
                               message: `“${hostile}” is the name of a factory preset. Choose another name.` });
    assert.deepEqual(pageErrors, []);
});
