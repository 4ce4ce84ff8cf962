// The oscillators' wavetable dropdowns, pictures, file drop and the user wavetable manager.
// Harness: harness/page-harness.mjs. The user-table side of the plug-in is a small model below
// (a library of names and each oscillator's assignment), so that lists, selections and deletes
// answer consistently.
import { describe, test } from "node:test";
import assert from "node:assert/strict";

import { usePageHarness } from "./harness/page-harness.mjs";
import { factoryTableNames, numberArray } from "./harness/native-answers.mjs";

const harness = usePageHarness();

/** The plug-in's user tables: the library's names and the name each oscillator plays ("" for none). */
function userTableModel({ names = [], assigned = ["", ""] } = {}) {
    const model = { names: [...names], assigned: [...assigned], imports: [] };
    const osc = (i) => (i === 0 ? 0 : 1);
    const base = (fileName) => fileName.replace(/\.[^.]*$/, "");
    const adopt = (o, name) => {
        let stored = name;
        for (let n = 2; model.names.includes(stored); ++n)
            stored = `${name} ${n}`;
        model.names.push(stored);
        model.assigned[osc(o)] = stored;
        return JSON.stringify({ success: true, name: stored });
    };
    model.answers = {
        getUserWavetableList: () => JSON.stringify(model.names),
        getActiveOscInfo: ([o], native) => {
            const name = model.assigned[osc(o)];
            if (name !== "")
                return JSON.stringify({ isUser: true, name, numFrames: 8 });
            const index = Math.trunc(native.values.get(osc(o) === 0 ? "oscATable" : "oscBTable"));
            return JSON.stringify({ isUser: false, factoryIndex: index, name: factoryTableNames[index], numFrames: 64 });
        },
        selectUserWavetable: ([o, name]) => {
            if (model.names.includes(name))
                model.assigned[osc(o)] = name;
            return true;   // also for a name the library does not have
        },
        clearUserWavetableOverride: ([o]) => {
            model.assigned[osc(o)] = "";
            return true;
        },
        deleteUserWavetable: ([name]) => {
            model.assigned = model.assigned.map((a) => (a === name ? "" : a));
            const had = model.names.includes(name);
            model.names = model.names.filter((n) => n !== name);
            return had;
        },
        importUserWavetable: ([o]) => (model.dialogChoice ? adopt(o, model.dialogChoice) : '{"success":false}'),
        importUserWavetableData: ([o, base64, name]) => {
            model.imports.push({ osc: o, bytes: Buffer.from(base64, "base64"), name });
            return adopt(o, base(name));
        },
    };
    return model;
}

async function openWith(modelOptions = {}, options = {}) {
    const model = userTableModel(modelOptions);
    const opened = await harness.open({ ...options, answers: { ...model.answers, ...options.answers } });
    // The selectors start in the background; their start ends with the first pictures.
    await opened.page.evaluate(() => Promise.all(window._wtSelectors.map((s) => s.ready)));
    await opened.native.settle();
    return { ...opened, model };
}

// The options of a dropdown as text: "Group: text" for grouped ones, "[action] text" for actions;
// the selected option is marked with "*".
const dropdown = (page, osc) => page.evaluate((osc) => {
    const select = document.getElementById(`select-osc${osc}Table`);
    return [...select.options].map((o) => (o.selected ? "*" : "")
        + (o.dataset.action ? `[${o.dataset.action}] ` : o.parentElement.tagName === "OPTGROUP" ? o.parentElement.label + ": " : "")
        + o.textContent);
}, osc);
const shown = async (page, osc) => (await dropdown(page, osc)).find((o) => o.startsWith("*"))?.slice(1);
const userPart = async (page, osc) => (await dropdown(page, osc)).slice(28).map((o) => o.replace(/^\*/, ""));

const gesture = (native, id) => native.relayEvents(id)
    .filter((e) => e.eventType !== "requestInitialUpdate")
    .map((e) => (e.eventType === "sliderDragStarted" ? "start" : e.eventType === "sliderDragEnded" ? "end" : e.value));

const frameCalls = (native) => native.invokes("getActiveOscFrame").map((c) => c.params);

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

describe("the dropdowns", () => {
    test("end with Import WAV... alone without user tables, and with User, Import and Manage with them", async () => {
        {
            const { page } = await openWith();
            for (const osc of ["A", "B"]) {
                const options = await dropdown(page, osc);
                assert.equal(options.length, 29);
                assert.equal(options[0], "*Analog: Saw");
                assert.equal(options[27], "Organic: Filtered Noise");
                assert.equal(options[28], "[import] Import WAV...");
            }
        }
        {
            const { page } = await openWith({ names: ["Pad One", "Vox"] });
            for (const osc of ["A", "B"])
                assert.deepEqual(await userPart(page, osc), ["User: Pad One", "User: Vox", "[import] Import WAV...",
                                                            "[manage] Manage..."]);
            const groups = await page.evaluate(() => [...document.querySelectorAll("#select-oscATable optgroup")].map((g) => g.label));
            assert.deepEqual(groups, ["Analog", "Digital", "Formant", "Spectral", "Organic", "User"]);
        }
    });

    test("show the table each oscillator plays at start, a user table or a factory table", async () => {
        const { page, native } = await openWith({ names: ["Pad One", "Vox"], assigned: ["Vox", ""] },
                                                { values: { oscBTable: 18, oscAPos: 0.25, oscBPos: 0.5 } });
        assert.equal(await shown(page, "A"), "User: Vox");
        assert.equal(await shown(page, "B"), "Spectral: Odd Harmonics");
        const calls = frameCalls(native);
        assert.ok(calls.some(([o, p]) => o === 0 && p === 0.25) && calls.some(([o, p]) => o === 1 && p === 0.5),
                  JSON.stringify(calls));
    });

    test("a factory choice is one gesture on the Table parameter; a user table is cleared first", async () => {
        // [oscillator plays user table, option chosen, value sent]
        const cases = [
            [false, "Harmonic Series", 16],
            [false, "Filtered Noise", 27],
            [false, "Saw", 0],
            [true, "Square", 1],
        ];
        for (const [fromUser, name, value] of cases) {
            const { page, native, model } = await openWith(fromUser ? { names: ["Vox"], assigned: ["Vox", ""] } : {});
            native.clearLog();
            await page.selectOption("#select-oscATable", { label: name });
            await settleUntil(native, () => frameCalls(native).length > 0);
            assert.deepEqual(gesture(native, "oscATable"), ["start", value, "end"], name);
            assert.deepEqual(native.invokes("clearUserWavetableOverride").map((c) => c.params), fromUser ? [[0]] : [], name);
            assert.equal(model.assigned[0], "");
            assert.equal(native.values.get("oscATable"), value);
            assert.deepEqual(gesture(native, "oscBTable"), []);
            assert.ok(frameCalls(native).every(([o]) => o === 0) && frameCalls(native).length >= 1, "A's picture is redrawn");
            assert.ok((await shown(page, "A")).endsWith(": " + name), await shown(page, "A"));
        }
    });

    test("follow the Table parameter (a preset selecting Supersaw), but not while a user table plays", async () => {
        {
            const { page, native } = await openWith();
            native.clearLog();
            native.setValue("oscBTable", 5);
            await settleUntil(native, () => frameCalls(native).length > 0);
            assert.equal(await shown(page, "B"), "Analog: Supersaw");
            assert.equal(await shown(page, "A"), "Analog: Saw");
            assert.deepEqual(frameCalls(native), [[1, 0]]);
            assert.deepEqual(gesture(native, "oscBTable"), [], "following sends nothing back");
        }
        {
            const { page, native } = await openWith({ names: ["Vox"], assigned: ["", "Vox"] });
            native.setValue("oscBTable", 5);
            await native.settle();
            assert.equal(await shown(page, "B"), "User: Vox");
        }
    });

    test("the Position parameter redraws the picture at the new position, for factory and user tables", async () => {
        const { native } = await openWith({ names: ["Vox"], assigned: ["", "Vox"] });
        native.clearLog();
        native.setValue("oscAPos", 0.5);
        native.setValue("oscBPos", 1);
        await settleUntil(native, () => frameCalls(native).length >= 2);
        assert.deepEqual(frameCalls(native), [[0, 0.5], [1, 1]]);
    });

    test("choosing a user table selects it; one that no longer exists is reported and the dropdown shows what plays", async () => {
        const { page, native, model } = await openWith({ names: ["Vox", "Gone"] }, { values: { oscBTable: 3 } });
        await page.selectOption("#select-oscBTable", { label: "Vox" });
        await native.settle();
        assert.deepEqual(native.invokes("selectUserWavetable").map((c) => c.params), [[1, "Vox"]]);
        assert.equal(model.assigned[1], "Vox");
        assert.equal(await shown(page, "B"), "User: Vox");

        // The file went away behind the page's back: the plug-in keeps playing Vox.
        model.names = ["Vox"];
        await page.selectOption("#select-oscBTable", { label: "Gone" });
        await settleUntil(native, () => native.invokes("getUserWavetableList").length >= 4);
        const notice = await page.evaluate(() => document.getElementById("page-notice")?.textContent);
        assert.equal(notice, "The wavetable “Gone” no longer exists.");
        assert.equal(await shown(page, "B"), "User: Vox");
        assert.deepEqual(await userPart(page, "A"), ["User: Vox", "[import] Import WAV...", "[manage] Manage..."]);
        assert.deepEqual(await userPart(page, "B"), ["User: Vox", "[import] Import WAV...", "[manage] Manage..."]);

        // Gone while a factory table plays: back to that table.
        model.names = ["Vox", "Gone"];
        await page.selectOption("#select-oscATable", { label: "Sine" });
        await native.settle();
        await page.evaluate(() => Promise.all(window._wtSelectors.map(async (s) => { await s.refreshUserList(); s.rebuildDropdown(); })));
        model.names = ["Vox"];
        await page.selectOption("#select-oscATable", { label: "Gone" });
        await settleUntil(native, () => native.invokes("getUserWavetableList").length >= 8);
        assert.equal(await shown(page, "A"), "Analog: Sine");
    });
});

describe("importing", () => {
    test("a cancelled dialog leaves the table that was showing; the dropdown goes back at once", async () => {
        const { page, native } = await openWith({}, { values: { oscATable: 1 } });
        let closeDialog;
        native.answer("importUserWavetable", () => new Promise((resolve) => { closeDialog = resolve; }));
        await page.selectOption("#select-oscATable", { label: "Import WAV..." });
        await native.settle(200);
        assert.deepEqual(native.invokes("importUserWavetable").map((c) => c.params), [[0]]);
        assert.equal(await shown(page, "A"), "Analog: Square", "while the dialog is open");
        closeDialog('{"success":false}');
        await native.settle();
        assert.equal(await shown(page, "A"), "Analog: Square");
        assert.deepEqual(gesture(native, "oscATable"), []);
        assert.equal((await dropdown(page, "A")).length, 29);
    });

    test("an import into A selects the new table in A and lists it in B without selecting it there", async () => {
        const { page, native, model } = await openWith({ names: ["Pad"] }, { values: { oscBTable: 7 } });
        model.dialogChoice = "Pad";   // the library stores it as "Pad 2"
        native.clearLog();
        await page.selectOption("#select-oscATable", { label: "Import WAV..." });
        await settleUntil(native, () => native.invokes("getUserWavetableList").length >= 2);
        assert.equal(await shown(page, "A"), "User: Pad 2");
        assert.equal(await shown(page, "B"), "Digital: FM E.Piano");
        assert.deepEqual(await userPart(page, "B"), ["User: Pad", "User: Pad 2", "[import] Import WAV...", "[manage] Manage..."]);
        assert.ok(frameCalls(native).some(([o]) => o === 0), "A's picture is redrawn");
    });

    // Drops a list of files (name, bytes) on oscillator `osc`'s picture.
    const dropFiles = (page, osc, files) => page.evaluate(({ osc, files }) => {
        const transfer = new DataTransfer();
        for (const { name, bytes } of files)
            transfer.items.add(new File([new Uint8Array(bytes)], name));
        const wrap = document.getElementById(`canvasWrap${osc}`);
        const over = new DragEvent("dragover", { dataTransfer: transfer, bubbles: true, cancelable: true });
        wrap.dispatchEvent(over);
        const hovering = wrap.classList.contains("drag-over");
        const drop = new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true });
        wrap.dispatchEvent(drop);
        return { hovering, overPrevented: over.defaultPrevented, dropPrevented: drop.defaultPrevented,
                 after: wrap.classList.contains("drag-over") };
    }, { osc, files });

    test("a dropped audio file is imported through base64 under its name; other files are ignored", async () => {
        const bytes = Array.from({ length: 70000 }, (_, i) => (i * 7919) % 256);
        // [files dropped, the name imported or null]
        const cases = [
            [[{ name: "pad.FLAC", bytes }], "pad.FLAC"],
            [[{ name: "Lead.b.wav", bytes }], "Lead.b.wav"],
            [[{ name: "bell.aiff", bytes }], "bell.aiff"],
            [[{ name: "notes.txt", bytes: [1, 2, 3] }, { name: "pad.wav", bytes }], null],
            [[{ name: "pad.wav.mp3", bytes }], null],
        ];
        for (const [files, imported] of cases) {
            const { page, native, model } = await openWith();
            const result = await dropFiles(page, "B", files);
            assert.deepEqual(result, { hovering: true, overPrevented: true, dropPrevented: true, after: false });
            await settleUntil(native, () => imported === null || native.invokes("getUserWavetableList").length >= 3);
            if (imported === null) {
                assert.deepEqual(native.invokes("importUserWavetableData"), [], files[0].name);
                continue;
            }
            assert.equal(model.imports.length, 1);
            assert.equal(model.imports[0].osc, 1);
            assert.equal(model.imports[0].name, imported);
            assert.deepEqual([...model.imports[0].bytes], bytes, "the base64 text decodes to the file's bytes");
            const stored = imported.replace(/\.[^.]*$/, "");
            assert.equal(await shown(page, "B"), "User: " + stored);
            assert.deepEqual(await userPart(page, "A"), [`User: ${stored}`, "[import] Import WAV...", "[manage] Manage..."]);
            assert.equal(await shown(page, "A"), "Analog: Saw");
        }
    });

    test("a refused import, dropped or chosen in the dialog, changes nothing and shows the plug-in's reason", async () => {
        const reason = "Audio data is damaged: the FLAC stream claims 48001 samples but holds 48000";
        const fileReason = "Audio file is damaged: claims.flac: the FLAC stream claims 48001 samples but holds 48000";
        const { page, native, consoleMessages } = await openWith({}, {
            answers: { importUserWavetableData: JSON.stringify({ success: false, error: reason }) } });
        const notice = () => page.evaluate(() => {
            const line = document.getElementById("page-notice");
            return line?.classList.contains("visible") ? line.textContent : "";
        });

        await dropFiles(page, "A", [{ name: "claims.flac", bytes: [0, 1, 2] }]);
        await settleUntil(native, () => native.invokes("importUserWavetableData").length > 0);
        assert.equal(await notice(), `“claims.flac” could not be imported: ${reason}`);
        await harness.screenshot(page, "wavetables-import-refused.png");
        assert.equal((await dropdown(page, "A")).length, 29);
        assert.equal(await shown(page, "A"), "Analog: Saw");
        assert.equal(consoleMessages.filter((m) => m.text.startsWith("Drag-drop import error:")).length, 1);

        // A dialog that was cancelled answers without a reason, and nothing is shown.
        await page.evaluate(() => document.getElementById("page-notice").click());
        native.answer("importUserWavetable", '{"success":false}');
        await page.selectOption("#select-oscBTable", { label: "Import WAV..." });
        await settleUntil(native, () => native.invokes("importUserWavetable").length > 0);
        assert.equal(await notice(), "");

        native.answer("importUserWavetable", JSON.stringify({ success: false, error: fileReason }));
        await page.selectOption("#select-oscBTable", { label: "Import WAV..." });
        await settleUntil(native, () => native.invokes("importUserWavetable").length > 1);
        assert.equal(await notice(), `The wavetable could not be imported: ${fileReason}`);
        assert.equal(await shown(page, "B"), "Analog: Saw");
    });

    test("the drop overlay shows while a drag hovers over a picture", async () => {
        const { page } = await openWith();
        const look = await page.evaluate(() => {
            const wrap = document.getElementById("canvasWrapA");
            const overlay = wrap.querySelector(".wt-drop-overlay");
            const hidden = getComputedStyle(overlay).display;
            wrap.dispatchEvent(new DragEvent("dragenter", { dataTransfer: new DataTransfer(), bubbles: true, cancelable: true }));
            const style = getComputedStyle(overlay);
            const a = overlay.getBoundingClientRect();
            const b = wrap.getBoundingClientRect();
            return { hidden, shown: style.display, text: overlay.textContent, pointer: style.pointerEvents,
                     covers: a.left === b.left && a.top === b.top && a.width === b.width && a.height === b.height };
        });
        assert.deepEqual(look, { hidden: "none", shown: "flex", text: "Drop WAV", pointer: "none", covers: true });
        await harness.screenshot(page.locator("#synth-tab .osc-section >> nth=0"), "wavetables-drop-overlay.png");
        await page.evaluate(() => document.getElementById("canvasWrapA")
            .dispatchEvent(new DragEvent("dragleave", { bubbles: true, relatedTarget: document.body })));
        assert.equal(await page.evaluate(() => document.getElementById("canvasWrapA").classList.contains("drag-over")), false);
    });
});

describe("the manager", () => {
    const managerState = (page) => page.evaluate(() => ({
        open: document.getElementById("wt-modal-backdrop").classList.contains("visible"),
        entries: [...document.querySelectorAll("#wt-modal-list > li")].map((li) => li.className + ": "
            + [...li.childNodes].map((n) => n.textContent).join(" / ")),
        question: document.getElementById("wt-modal-confirm").classList.contains("visible")
            ? document.getElementById("wt-modal-confirm-text").textContent : "",
    }));

    test("lists the user tables; Close and a click beside the box close it", async () => {
        const { page } = await openWith({ names: ["Pad", "Vox"] });
        await page.selectOption("#select-oscATable", { label: "Manage..." });
        await page.waitForSelector("#wt-modal-backdrop.visible");
        assert.equal(await shown(page, "A"), "Analog: Saw", "the dropdown goes back to what was showing");
        assert.deepEqual(await managerState(page), { open: true, question: "",
                                                     entries: ["wt-modal-entry: Pad / Delete", "wt-modal-entry: Vox / Delete"] });
        assert.equal(await page.evaluate(() => document.querySelector(".wt-modal h3").textContent), "User Wavetables");
        await harness.screenshot(page, "wavetables-manager.png");

        await page.click("#wt-modal-close");
        assert.equal((await managerState(page)).open, false);
        await page.selectOption("#select-oscBTable", { label: "Manage..." });
        await page.waitForSelector("#wt-modal-backdrop.visible");
        await page.mouse.click(20, 400);
        assert.equal((await managerState(page)).open, false);
        await page.selectOption("#select-oscBTable", { label: "Manage..." });
        await page.waitForSelector("#wt-modal-backdrop.visible");
        await page.click(".wt-modal h3");
        assert.equal((await managerState(page)).open, true, "a click inside the box keeps it open");
    });

    test("deleting asks first; after the last delete both dropdowns show what plays and the list says it is empty", async () => {
        const { page, native, model } = await openWith({ names: ["Pad", "Vox"], assigned: ["Vox", "Vox"] },
                                                       { values: { oscATable: 3, oscBTable: 22 } });
        assert.equal(await shown(page, "A"), "User: Vox");
        await page.selectOption("#select-oscATable", { label: "Manage..." });
        await page.waitForSelector("#wt-modal-backdrop.visible");

        // Asking, and keeping.
        await page.click("#wt-modal-list li:nth-child(2) .wt-delete-btn");
        assert.equal((await managerState(page)).question, "Delete “Vox”? Its file is removed.");
        await harness.screenshot(page.locator("#wt-modal"), "wavetables-manager-delete-question.png");
        await page.click("#wt-confirm-keep");
        assert.equal((await managerState(page)).question, "");
        assert.deepEqual(native.invokes("deleteUserWavetable"), []);

        // Deleting the table both oscillators play: each goes back to its factory table.
        await page.click("#wt-modal-list li:nth-child(2) .wt-delete-btn");
        native.clearLog();
        await page.click("#wt-confirm-delete");
        await settleUntil(native, () => native.invokes("getActiveOscInfo").length >= 2 && frameCalls(native).length >= 2);
        assert.deepEqual(native.invokes("deleteUserWavetable").map((c) => c.params), [["Vox"]]);
        assert.deepEqual((await managerState(page)).entries, ["wt-modal-entry: Pad / Delete"]);
        assert.equal(await shown(page, "A"), "Analog: Sine");
        assert.equal(await shown(page, "B"), "Organic: Breath");
        assert.deepEqual(frameCalls(native).map(([o]) => o).sort(), [0, 1], "both pictures are redrawn");
        // The user state went with it: the parameter moves the dropdown again.
        native.setValue("oscATable", 5);
        await native.settle();
        assert.equal(await shown(page, "A"), "Analog: Supersaw");

        // The last one.
        await page.click("#wt-modal-list li:nth-child(1) .wt-delete-btn");
        await page.click("#wt-confirm-delete");
        await settleUntil(native, () => native.invokes("deleteUserWavetable").length >= 2 && native.invokes("getActiveOscInfo").length >= 4);
        assert.deepEqual((await managerState(page)).entries, ["wt-modal-empty: No user wavetables imported yet."]);
        for (const osc of ["A", "B"])
            assert.deepEqual(await userPart(page, osc), ["[import] Import WAV..."]);
        assert.deepEqual(model.names, []);
        await harness.screenshot(page, "wavetables-manager-empty.png");
    });
});

test("a long user table name keeps both dropdowns' width and the oscillator row: cut with an ellipsis, whole in the title", async () => {
    const layout = (page) => page.evaluate(() => ["A", "B"].map((osc) => {
        const select = document.getElementById(`select-osc${osc}Table`);
        const style = getComputedStyle(select);
        const top = (id) => Math.round(document.getElementById(id).getBoundingClientRect().top);
        return { width: select.getBoundingClientRect().width, title: select.title, overflow: style.textOverflow,
                 nowrap: style.whiteSpace === "nowrap", warpOnShapeRow: top(`select-osc${osc}WarpType`) === top(`select-osc${osc}Table`),
                 warpAmtOnShapeRow: top(`knob-osc${osc}WarpAmt`) === top(`knob-osc${osc}Pos`) };
    }));
    const plain = await layout((await openWith()).page);
    assert.deepEqual(plain.map((d) => d.title), ["Saw", "Saw"]);

    const long = "Evening Choir Pad, saved from the wavetable editor under a name as long as a sentence ".repeat(2).slice(0, 100);
    const { page } = await openWith({ names: [long, "Short"], assigned: [long, ""] });
    const withLong = await layout(page);
    assert.equal(await shown(page, "A"), "User: " + long);
    for (const [i, d] of withLong.entries()) {
        assert.equal(d.width, plain[i].width, "the dropdown keeps its width");
        assert.deepEqual({ ...d, width: 0, title: "" }, { width: 0, title: "", overflow: "ellipsis", nowrap: true,
                                                           warpOnShapeRow: true, warpAmtOnShapeRow: true });
    }
    assert.deepEqual(withLong.map((d) => d.title), [long, "Saw"], "the title shows the shown table's whole name");
    assert.equal(await page.evaluate(() => document.querySelector("#select-oscBTable option[data-user-table]").title), long);
});

test("user table names are shown as text and never run", async () => {
    const hostile = '<img src=x onerror="window.__ran=1">';
    const { page, pageErrors } = await openWith({ names: [hostile], assigned: [hostile, ""] });
    assert.equal(await shown(page, "A"), "User: " + hostile);
    await page.selectOption("#select-oscBTable", { label: "Manage..." });
    await page.waitForSelector("#wt-modal-backdrop.visible");
    await page.click(".wt-delete-btn");
    const texts = await page.evaluate(() => ({
        ran: window.__ran,
        images: document.querySelectorAll("select img, #wt-modal img").length,
        entry: document.querySelector(".wt-modal-name").textContent,
        question: document.getElementById("wt-modal-confirm-text").textContent,
    }));
    assert.deepEqual(texts, { ran: undefined, images: 0, entry: hostile, question: `Delete “${hostile}”? Its file is removed.` });
    assert.deepEqual(pageErrors, []);
});

describe("the pictures", () => {
    // Colours of a canvas region, as counts of pixels close to each colour.
    const curvePixels = (page, id) => page.evaluate((id) => {
        const canvas = document.getElementById(id);
        const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
        let curve = 0;
        let background = 0;
        for (let i = 0; i < data.length; i += 4) {
            const [r, g, b] = [data[i], data[i + 1], data[i + 2]];
            if (Math.abs(r - 0x5C) < 30 && Math.abs(g - 0x40) < 30 && Math.abs(b - 0x33) < 30)
                ++curve;
            if (r === 0xEB && g === 0xD9 && b === 0xC7)
                ++background;
        }
        return { width: canvas.width, height: canvas.height, curve, background };
    }, id);

    test("each oscillator's frame is drawn in its picture, also when it changes on a hidden tab", async () => {
        const saw = Array.from({ length: 256 }, (_, i) => -1 + (2 * i) / 255);
        const { page, native } = await openWith({}, { answers: {
            getActiveOscFrame: ([osc]) => numberArray(osc === 0 ? saw : saw.map((v) => Math.sin(Math.PI * v)), 4) } });
        for (const id of ["canvasOscA", "canvasOscB"]) {
            const pixels = await curvePixels(page, id);
            assert.equal(pixels.width, 156);   // 160 px less the 2 px borders, at a device pixel ratio of 1
            assert.equal(pixels.height, 86);
            assert.ok(pixels.curve > 150, `${id}: ${JSON.stringify(pixels)}`);
            assert.ok(pixels.background > 1000, `${id}: ${JSON.stringify(pixels)}`);
        }
        await harness.screenshot(page, "wavetables-synth-tab.png");

        // Position changes while the Mod tab shows: the hidden canvas keeps its size and picture.
        await page.click(".tab[data-tab=mod]");
        native.setValue("oscAPos", 0.75);
        await settleUntil(native, () => frameCalls(native).some(([o, p]) => o === 0 && p === 0.75));
        await page.click(".tab[data-tab=synth]");
        const after = await curvePixels(page, "canvasOscA");
        assert.equal(after.width, 156);
        assert.ok(after.curve > 150, JSON.stringify(after));
    });

    test("a missing or failed frame keeps the last picture; a fetch error is logged", async () => {
        const { page, native, consoleMessages } = await openWith();
        const before = await curvePixels(page, "canvasOscA");
        native.answer("getActiveOscFrame", null);
        native.setValue("oscAPos", 0.5);
        await native.settle();
        native.answer("getActiveOscFrame", "[1,2,");
        native.setValue("oscAPos", 0.6);
        await native.settle();
        assert.deepEqual(await curvePixels(page, "canvasOscA"), before);
        assert.equal(consoleMessages.filter((m) => m.text.startsWith("Wavetable fetch error:")).length, 1);
    });
});
