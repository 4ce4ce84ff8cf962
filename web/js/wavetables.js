// The oscillators' wavetable selectors and displays, the drop of audio files onto a display and
// the wavetable manager dialog.
//
// Each oscillator has a WavetableDisplay (the picture of its current frame) and a
// WavetableSelector (the table dropdown: 28 factory tables, the user's tables, "Import WAV..."
// and "Manage..."). A factory table is the oscillator's Table parameter; a user table is an
// assignment held on the plug-in side, which the selector asks for with getActiveOscInfo.
// User table names come from files: they are always inserted as text, never as markup.
import * as Juce from "./juce/index.js";
import { showNotice } from "./notice.js";

const factoryCount = 28;
const importAction = "import";
const manageAction = "manage";
const audioFileName = /\.(wav|aiff|flac)$/i;

// A dropped file crosses to the plug-in as base64 in one page message, which the editor takes
// up to 64 MiB; 44 MiB of audio makes about 59 MiB of base64.
export const maxDroppedFileBytes = 44 * 1024 * 1024;

// A native answer of JSON text, or an already parsed value.
function parsed(result) {
    if (typeof result !== "string")
        return result;
    return result.trim() === "" ? null : JSON.parse(result);
}

/** Standard base64 of `bytes` (a Uint8Array), built in chunks to bound the argument lists. */
export function toBase64(bytes) {
    const chunk = 0x8000;
    let binary = "";
    for (let i = 0; i < bytes.length; i += chunk)
        binary += String.fromCharCode.apply(null, bytes.subarray(i, i + chunk));
    return btoa(binary);
}

let listNative = null;
async function readUserTableNames() {
    listNative ??= Juce.getNativeFunction("getUserWavetableList");
    try {
        const names = parsed(await listNative());
        return Array.isArray(names) ? names.filter((n) => typeof n === "string") : [];
    } catch (error) {
        console.error("[Wavetables] list failed:", error);
        return [];
    }
}

// ---------------------------------------------------------------------------------------------

/** The picture of an oscillator's current wavetable frame. */
export class WavetableDisplay {
    constructor(canvasId, oscIndex) {
        this.canvas = document.getElementById(canvasId);
        this.ctx = this.canvas?.getContext("2d") ?? null;
        this.oscIndex = oscIndex;
        this.samples = [];
        this.getFrame = Juce.getNativeFunction("getActiveOscFrame");
        this.w = 0;
        this.h = 0;
        this.requests = 0;
        this.resizeCanvas();
    }

    // Draws in CSS pixels on a buffer of device pixels. A hidden canvas (another tab is showing)
    // measures 0 × 0: it keeps the size it had, so that its picture is there when it shows again.
    // The buffer is only reassigned when its size changes, since that clears the picture.
    resizeCanvas() {
        if (!this.canvas || !this.ctx)
            return;
        const ratio = window.devicePixelRatio || 1;
        let w = this.canvas.clientWidth;
        let h = this.canvas.clientHeight;
        if (w === 0 || h === 0) {
            w = this.w || this.canvas.width / ratio;
            h = this.h || this.canvas.height / ratio;
        }
        this.w = w;
        this.h = h;
        const bufferWidth = Math.round(w * ratio);
        const bufferHeight = Math.round(h * ratio);
        if (this.canvas.width !== bufferWidth)
            this.canvas.width = bufferWidth;
        if (this.canvas.height !== bufferHeight)
            this.canvas.height = bufferHeight;
        this.ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    }

    /** Fetches the frame at `position` (0..1) of the oscillator's current table and draws it. */
    async fetchAndDraw(position) {
        if (typeof this.getFrame !== "function")
            this.getFrame = Juce.getNativeFunction("getActiveOscFrame");
        if (typeof this.getFrame !== "function" || !this.ctx)
            return;
        this.resizeCanvas();
        // Answers can overtake each other while a knob moves: only the latest request draws.
        const request = ++this.requests;
        try {
            const frame = parsed(await this.getFrame(this.oscIndex, position));
            if (request !== this.requests || !Array.isArray(frame) || frame.length === 0)
                return;
            this.samples = frame.map((v) => (Number.isFinite(Number(v)) ? Number(v) : 0));
            this.draw();
        } catch (error) {
            console.error("Wavetable fetch error:", error);
        }
    }

    draw() {
        const { ctx, w, h, samples } = this;
        if (!ctx || samples.length === 0)
            return;
        const m = h / 2;
        const n = samples.length;
        const x = (i) => (n > 1 ? (i / (n - 1)) * w : 0);
        const y = (i) => m - samples[i] * m * 0.85;

        ctx.clearRect(0, 0, w, h);
        ctx.fillStyle = "#EBD9C7";
        ctx.fillRect(0, 0, w, h);

        ctx.strokeStyle = "rgba(139, 115, 85, 0.3)";
        ctx.lineWidth = 1;
        ctx.beginPath();
        ctx.moveTo(0, m);
        ctx.lineTo(w, m);
        ctx.stroke();

        const gradient = ctx.createLinearGradient(0, 0, 0, h);
        gradient.addColorStop(0, "rgba(139, 105, 20, 0.25)");
        gradient.addColorStop(0.5, "rgba(139, 105, 20, 0.06)");
        gradient.addColorStop(1, "rgba(139, 105, 20, 0.0)");
        ctx.beginPath();
        ctx.moveTo(x(0), m);
        for (let i = 0; i < n; ++i)
            ctx.lineTo(x(i), y(i));
        ctx.lineTo(x(n - 1), m);
        ctx.closePath();
        ctx.fillStyle = gradient;
        ctx.fill();

        ctx.beginPath();
        ctx.moveTo(x(0), y(0));
        for (let i = 1; i < n; ++i)
            ctx.lineTo(x(i), y(i));
        ctx.strokeStyle = "#5C4033";
        ctx.lineWidth = 1.5;
        ctx.stroke();

        ctx.strokeStyle = "#8B7355";
        ctx.lineWidth = 1;
        ctx.strokeRect(0.5, 0.5, w - 1, h - 1);
    }
}

// ---------------------------------------------------------------------------------------------

/** An oscillator's table dropdown, its file drop and what it shows of the plug-in's choice. */
export class WavetableSelector {
    constructor(selectId, oscIndex, wrapId, display) {
        this.selectEl = document.getElementById(selectId);
        this.oscIndex = oscIndex;
        this.canvasWrap = document.getElementById(wrapId);
        this.display = display;
        this.factoryCount = factoryCount;
        this.userTableNames = [];
        this.isUserActive = false;
        this.currentUserName = "";
        const prefix = oscIndex === 0 ? "oscA" : "oscB";
        this.tableState = Juce.getSliderState(prefix + "Table");
        this.posState = Juce.getSliderState(prefix + "Pos");
        for (const name of ["getUserWavetableList", "importUserWavetable", "importUserWavetableData",
                            "selectUserWavetable", "clearUserWavetableOverride", "getActiveOscInfo"])
            this[name] = Juce.getNativeFunction(name);
        // The option showing before the current choice, to go back to after import and manage.
        this.shownIndex = this.selectEl?.selectedIndex ?? 0;
        this.ready = this.selectEl ? this.init() : Promise.resolve();
    }

    async init() {
        await this.refreshUserList();
        this.rebuildDropdown();
        this.selectEl.addEventListener("change", () => this.choose());
        this.tableState.valueChangedEvent.addListener(() => this.followParameter());
        this.setupDrop();
        this.posState.valueChangedEvent.addListener(() => this.refreshDisplay());
        await this.syncWithPlugin();
        await this.refreshDisplay();
    }

    async refreshUserList() {
        this.userTableNames = await readUserTableNames();
    }

    rebuildDropdown() {
        const select = this.selectEl;
        for (const group of [...select.querySelectorAll("optgroup")])
            if (group.label === "User")
                group.remove();
        for (const option of [...select.querySelectorAll("option[data-action]")])
            option.remove();

        if (this.userTableNames.length > 0) {
            const group = document.createElement("optgroup");
            group.label = "User";
            for (const name of this.userTableNames) {
                const option = document.createElement("option");
                option.textContent = name;
                option.title = name;
                option.dataset.userTable = name;
                group.appendChild(option);
            }
            select.appendChild(group);
        }
        select.appendChild(this.actionOption("Import WAV...", importAction));
        if (this.userTableNames.length > 0)
            select.appendChild(this.actionOption("Manage...", manageAction));

        if (this.isUserActive) {
            const option = this.userOption(this.currentUserName);
            if (option)
                option.selected = true;
        }
        this.shownIndex = select.selectedIndex;
        this.updateTitle();
    }

    // The dropdown keeps its width and cuts a long name: its title gives the shown name whole.
    updateTitle() {
        const option = this.selectEl.options[this.selectEl.selectedIndex];
        this.selectEl.title = option ? option.textContent : "";
    }

    actionOption(text, action) {
        const option = document.createElement("option");
        option.textContent = text;
        option.dataset.action = action;
        return option;
    }

    userOption(name) {
        return [...this.selectEl.querySelectorAll("option[data-user-table]")].find((o) => o.dataset.userTable === name);
    }

    showIndex(index) {
        if (this.selectEl.selectedIndex !== index)
            this.selectEl.selectedIndex = index;
        this.shownIndex = this.selectEl.selectedIndex;
        this.updateTitle();
    }

    factoryIndexOfParameter() {
        const index = Math.round(this.tableState.getNormalisedValue() * (this.factoryCount - 1));
        return Number.isFinite(index) ? Math.min(this.factoryCount - 1, Math.max(0, index)) : 0;
    }

    // Takes the oscillator's table from the plug-in (user table or factory index) and shows it.
    async syncWithPlugin() {
        let info = null;
        try {
            info = parsed(await this.getActiveOscInfo(this.oscIndex));
        } catch (error) {
            console.error("[Wavetables] getActiveOscInfo failed:", error);
        }
        if (info && info.isUser === true && typeof info.name === "string") {
            this.isUserActive = true;
            this.currentUserName = info.name;
            const option = this.userOption(info.name);
            if (option)
                this.showIndex(option.index);
            return info;
        }
        this.isUserActive = false;
        this.currentUserName = "";
        const index = Number(info?.factoryIndex);
        this.showIndex(Number.isInteger(index) && index >= 0 && index < this.factoryCount ? index : 0);
        return info;
    }

    refreshDisplay() {
        return this.display.fetchAndDraw(this.posState.getNormalisedValue());
    }

    followParameter() {
        if (this.isUserActive)
            return;
        this.showIndex(this.factoryIndexOfParameter());
        this.refreshDisplay();
    }

    otherSelectors() {
        return (window._wtSelectors ?? []).filter((s) => s !== this);
    }

    async choose() {
        try {
            await this.chooseShown();
        } finally {
            this.updateTitle();
        }
    }

    async chooseShown() {
        const select = this.selectEl;
        const option = select.options[select.selectedIndex];
        const previous = this.shownIndex;
        if (!option)
            return;
        const action = option.dataset.action;
        if (action === importAction) {
            select.selectedIndex = previous;
            await this.importFromDialog();
        } else if (action === manageAction) {
            select.selectedIndex = previous;
            showWavetableManager();
        } else if (option.dataset.userTable !== undefined) {
            this.shownIndex = select.selectedIndex;
            await this.chooseUserTable(option.dataset.userTable);
        } else {
            this.shownIndex = select.selectedIndex;
            await this.chooseFactoryTable(select.selectedIndex);
        }
    }

    // The plug-in answers true even for a name it no longer has, and keeps the oscillator's table;
    // so the choice is checked against what the oscillator plays, and a table that is gone is
    // reported, dropped from the lists and the dropdown shows what plays.
    async chooseUserTable(name) {
        let selected = false;
        try {
            selected = (await this.selectUserWavetable(this.oscIndex, name)) === true;
        } catch (error) {
            console.error("[Wavetables] select failed:", error);
        }
        let info = null;
        try {
            info = parsed(await this.getActiveOscInfo(this.oscIndex));
        } catch (error) {
            console.error("[Wavetables] getActiveOscInfo failed:", error);
        }
        const plays = info ? info.isUser === true && info.name === name : selected;
        if (selected && plays) {
            this.isUserActive = true;
            this.currentUserName = name;
            this.refreshDisplay();
            return;
        }
        showNotice(`The wavetable “${name}” no longer exists.`);
        await refreshAllSelectors();
    }

    async chooseFactoryTable(index) {
        if (this.isUserActive) {
            try {
                await this.clearUserWavetableOverride(this.oscIndex);
            } catch (error) {
                console.error("[Wavetables] clear failed:", error);
            }
            this.isUserActive = false;
            this.currentUserName = "";
        }
        this.tableState.sliderDragStarted();
        this.tableState.setNormalisedValue(index / (this.factoryCount - 1));
        this.tableState.sliderDragEnded();
        this.refreshDisplay();
    }

    async importFromDialog() {
        let result = null;
        try {
            result = parsed(await this.importUserWavetable(this.oscIndex));
        } catch (error) {
            console.error("[Wavetables] import failed:", error);
            return;
        }
        if (result?.success === true && typeof result.name === "string")
            await this.adoptImported(result.name);
        else if (typeof result?.error === "string" && result.error !== "")
            showImportRefusal("The wavetable", result.error);
    }

    // After a successful import the oscillator plays the new table: list it here and select it,
    // and list it in the other selectors without selecting it there.
    async adoptImported(name) {
        this.isUserActive = true;
        this.currentUserName = name;
        await this.refreshUserList();
        this.rebuildDropdown();
        this.refreshDisplay();
        for (const other of this.otherSelectors()) {
            await other.refreshUserList();
            other.rebuildDropdown();
        }
    }

    setupDrop() {
        const wrap = this.canvasWrap;
        if (!wrap)
            return;
        const hover = (event) => {
            event.preventDefault();
            event.stopPropagation();
            wrap.classList.add("drag-over");
        };
        wrap.addEventListener("dragenter", hover);
        wrap.addEventListener("dragover", hover);
        wrap.addEventListener("dragleave", (event) => {
            if (!wrap.contains(event.relatedTarget))
                wrap.classList.remove("drag-over");
        });
        wrap.addEventListener("drop", (event) => {
            wrap.classList.remove("drag-over");
            event.preventDefault();
            event.stopPropagation();
            this.importDropped(event.dataTransfer?.files?.[0]);
        });
    }

    async importDropped(file) {
        if (!file || !audioFileName.test(file.name))
            return;
        const what = `“${file.name}”`;
        try {
            if (file.size > maxDroppedFileBytes) {
                const tooLarge = `the file is larger than ${maxDroppedFileBytes / (1024 * 1024)} MiB`;
                console.error("Drag-drop import error:", tooLarge);
                showImportRefusal(what, tooLarge);
                return;
            }
            const base64 = toBase64(new Uint8Array(await file.arrayBuffer()));
            const result = parsed(await this.importUserWavetableData(this.oscIndex, base64, file.name));
            if (result?.success === true && typeof result.name === "string") {
                await this.adoptImported(result.name);
            } else {
                const reason = typeof result?.error === "string" && result.error !== "" ? result.error : "import failed";
                console.error("Drag-drop import error:", reason);
                showImportRefusal(what, reason);
            }
        } catch (error) {
            console.error("Drag-drop import error:", error);
        }
    }
}

// A refused import says why: the plug-in's reason (damaged audio, a name that cannot be a file
// name, a file that could not be written) follows what was being imported.
function showImportRefusal(what, reason) {
    showNotice(`${what} could not be imported: ${reason}`);
}

/**
 * Every selector re-reads the user list and takes the oscillator's table from the plug-in. Used
 * after a table was deleted or found missing: an oscillator that played it now plays its factory
 * table again, and its dropdown and picture show that.
 */
export async function refreshAllSelectors() {
    for (const selector of window._wtSelectors ?? []) {
        await selector.refreshUserList();
        selector.rebuildDropdown();
        await selector.syncWithPlugin();
        selector.refreshDisplay();
    }
}

// ---------------------------------------------------------------------------------------------
// Manager dialog: lists the user tables; deleting one asks first.

const manager = { bound: false, pending: "" };

function managerElements() {
    return {
        backdrop: document.getElementById("wt-modal-backdrop"),
        box: document.getElementById("wt-modal"),
        list: document.getElementById("wt-modal-list"),
        close: document.getElementById("wt-modal-close"),
        confirm: document.getElementById("wt-modal-confirm"),
        confirmText: document.getElementById("wt-modal-confirm-text"),
        confirmDelete: document.getElementById("wt-confirm-delete"),
        confirmKeep: document.getElementById("wt-confirm-keep"),
    };
}

function askToDelete(name) {
    const e = managerElements();
    manager.pending = name;
    e.confirmText.textContent = `Delete “${name}”? Its file is removed.`;
    e.confirm.classList.add("visible");
}

function cancelDelete() {
    manager.pending = "";
    managerElements().confirm.classList.remove("visible");
}

async function deletePending() {
    const name = manager.pending;
    cancelDelete();
    if (name === "")
        return;
    try {
        await Juce.getNativeFunction("deleteUserWavetable")(name);
    } catch (error) {
        console.error("[Wavetables] delete failed:", error);
    }
    await refreshManagerList();
    await refreshAllSelectors();
}

async function refreshManagerList() {
    const { list } = managerElements();
    list.replaceChildren();
    const names = await readUserTableNames();
    if (names.length === 0) {
        const empty = document.createElement("li");
        empty.className = "wt-modal-empty";
        empty.textContent = "No user wavetables imported yet.";
        list.appendChild(empty);
        return;
    }
    for (const name of names) {
        const entry = document.createElement("li");
        entry.className = "wt-modal-entry";
        const label = document.createElement("span");
        label.className = "wt-modal-name";
        label.textContent = name;
        const button = document.createElement("button");
        button.className = "wt-delete-btn";
        button.textContent = "Delete";
        button.addEventListener("click", () => askToDelete(name));
        entry.append(label, button);
        list.appendChild(entry);
    }
}

function hideManager() {
    cancelDelete();
    managerElements().backdrop.classList.remove("visible");
}

function bindManager() {
    if (manager.bound)
        return;
    const e = managerElements();
    manager.bound = true;
    e.close.addEventListener("click", hideManager);
    e.backdrop.addEventListener("click", (event) => {
        if (event.target === e.backdrop)
            hideManager();
    });
    e.confirmDelete.addEventListener("click", deletePending);
    e.confirmKeep.addEventListener("click", cancelDelete);
}

/** Opens the "User Wavetables" window. */
export async function showWavetableManager() {
    const e = managerElements();
    if (!e.backdrop || !e.list)
        return;
    bindManager();
    cancelDelete();
    await refreshManagerList();
    e.backdrop.classList.add("visible");
}

/** Creates the two wavetable displays and selectors (A, then B). */
export function initWavetableDisplays() {
    const displayA = new WavetableDisplay("canvasOscA", 0);
    const selectorA = new WavetableSelector("select-oscATable", 0, "canvasWrapA", displayA);
    const displayB = new WavetableDisplay("canvasOscB", 1);
    const selectorB = new WavetableSelector("select-oscBTable", 1, "canvasWrapB", displayB);
    window._wtSelectors = [selectorA, selectorB];
    return Promise.allSettled([selectorA.ready, selectorB.ready]);
}
