// The preset browser in the header: the current preset, previous and next, save, and the menu of
// every preset by category.
//
// The browser keeps no presets of its own: the list, the current name, loading and saving belong
// to the plug-in's preset manager, reached through native functions. A load changes parameters
// on the plug-in side and the controls follow through their relays, so the browser redraws only
// its own display. Preset names and categories come from files: they are always inserted as
// text, never as markup.
import * as Juce from "./juce/index.js";
import { showNotice } from "./notice.js";

/** The menu's category order; a category outside it comes after all of these. */
export const categoryOrder = ["Pads", "Drone", "Lead", "Bass", "Pluck", "Harmonic", "Keys", "Sequence", "FX",
                              "Percussion", "User"];
const unlistedPosition = 999;
const initName = "— Init —";
const proposedName = "My Preset";

// Characters the plug-in refuses in a preset name (a name is one file name).
const forbiddenNameCharacters = /[/\\:]/;

const native = {};
const state = { categories: {}, currentName: "", currentCategory: "" };
const elements = {};
const dialog = {};

const positionOf = (category) => {
    const position = categoryOrder.indexOf(category);
    return position < 0 ? unlistedPosition : position;
};

/** The list's categories in menu order (a stable sort keeps the list's order among equals). */
export function menuOrder(categories) {
    return Object.keys(categories).sort((a, b) => positionOf(a) - positionOf(b));
}

/** The first category, in the list's key order, whose names hold `name`; "" when none does. */
function categoryOf(name) {
    for (const [category, names] of Object.entries(state.categories))
        if (Array.isArray(names) && names.includes(name))
            return category;
    return "";
}

// A native answer of JSON text, or an already parsed value.
function parsed(result) {
    if (typeof result !== "string")
        return result;
    return result.trim() === "" ? null : JSON.parse(result);
}

// Only an object of string arrays is a preset list; anything else counts as an empty list.
function presetListFrom(result) {
    const value = parsed(result) ?? {};
    if (typeof value !== "object" || Array.isArray(value))
        throw new Error("the preset list is not an object");
    const list = {};
    for (const [category, names] of Object.entries(value))
        list[category] = Array.isArray(names) ? names.filter((n) => typeof n === "string") : [];
    return list;
}

async function refreshList() {
    try {
        state.categories = presetListFrom(await native.getPresetListWithCategories());
    } catch (error) {
        console.error("[Presets] refreshList failed:", error);
        state.categories = {};
    }
}

function showCurrent() {
    hideNameTip();
    elements.category.textContent = state.currentCategory;
    elements.name.textContent = state.currentName === "" ? initName : state.currentName;
    for (const item of elements.menu.querySelectorAll(".preset-menu-item"))
        item.classList.toggle("active", item.dataset.name === state.currentName);
}

async function refreshCurrent() {
    try {
        const result = await native.getCurrentPreset();
        state.currentName = typeof result === "string" ? result : "";
        state.currentCategory = categoryOf(state.currentName);
        showCurrent();
    } catch (error) {
        console.error("[Presets] refreshCurrent failed:", error);
    }
}

// ---------------------------------------------------------------------------------------------
// Menu

function buildMenu() {
    const menu = elements.menu;
    menu.replaceChildren();
    for (const category of menuOrder(state.categories)) {
        const band = document.createElement("div");
        band.className = "preset-menu-category";
        band.textContent = category;
        const grid = document.createElement("div");
        grid.className = "preset-menu-grid";
        for (const name of state.categories[category]) {
            const item = document.createElement("div");
            item.className = "preset-menu-item";
            item.classList.toggle("active", name === state.currentName);
            item.textContent = name;
            item.dataset.name = name;
            item.dataset.category = category;
            item.addEventListener("click", (event) => {
                event.stopPropagation();
                loadFromMenu(name, category);
            });
            grid.appendChild(item);
        }
        menu.append(band, grid);
    }
}

const menuIsOpen = () => elements.menu.classList.contains("visible");

// The browser's own tooltips (the display's "Click to browse presets", the buttons') would lie
// over the open menu, under the pointer, hiding the names there: they are taken off while the
// menu is open and put back when it closes.
const titled = () => [elements.prev, elements.display, elements.next, elements.save];

function setBrowserTitlesShown(shown) {
    for (const element of titled()) {
        if (shown && element.dataset.title !== undefined) {
            element.title = element.dataset.title;
            delete element.dataset.title;
        } else if (!shown && element.dataset.title === undefined) {
            element.dataset.title = element.title;
            element.removeAttribute("title");
        }
    }
}

function closeMenu() {
    hideNameTip();
    elements.menu.classList.remove("visible");
    setBrowserTitlesShown(true);
}

function toggleMenu() {
    if (menuIsOpen()) {
        closeMenu();
    } else {
        hideNameTip();
        setBrowserTitlesShown(false);
        buildMenu();
        elements.menu.classList.add("visible");
    }
}

// ---------------------------------------------------------------------------------------------
// Whole names. The display and the menu items cut a long name short with an ellipsis; while the
// pointer is on one that is cut, a tip laid over it shows its content whole, in its own look,
// growing from where the cut text starts (centred over the display). It stays inside the window,
// and wraps only where the window is too narrow for it.

const tipMargin = 4;
let nameTip = null;

const isCut = (element) => element.scrollWidth > element.clientWidth + 0.5;

function nameTipElement() {
    if (!nameTip) {
        nameTip = document.createElement("div");
        nameTip.id = "preset-name-tip";
        nameTip.setAttribute("role", "tooltip");
        document.body.appendChild(nameTip);
    }
    return nameTip;
}

function showNameTip(source) {
    // The display's tip is not shown while the menu is open: the menu shows the current name.
    if (!isCut(source) || (source === elements.display && menuIsOpen())) {
        hideNameTip();
        return;
    }
    const tip = nameTipElement();
    const forDisplay = source === elements.display;
    tip.className = "preset-name-tip " + (forDisplay ? "for-display" : "for-item");
    tip.classList.toggle("active", !forDisplay && source.classList.contains("active"));
    tip.replaceChildren(...[...source.childNodes].map((node) => node.cloneNode(true)));
    // A menu item's tip stays inside the menu, the display's inside the window.
    const box = source.getBoundingClientRect();
    const menu = elements.menu.getBoundingClientRect();
    const bounds = forDisplay ? { left: tipMargin, right: window.innerWidth - tipMargin }
                              : { left: menu.left + elements.menu.clientLeft,
                                  right: menu.left + elements.menu.clientLeft + elements.menu.clientWidth };
    tip.style.left = bounds.left + "px";
    tip.style.top = box.top + "px";
    tip.style.minWidth = box.width + "px";
    tip.style.minHeight = box.height + "px";
    tip.style.maxWidth = bounds.right - bounds.left + "px";
    tip.classList.add("visible");
    const width = tip.getBoundingClientRect().width;
    const wanted = forDisplay ? box.left + (box.width - width) / 2 : box.left;
    tip.style.left = Math.max(bounds.left, Math.min(wanted, bounds.right - width)) + "px";
}

function hideNameTip() {
    nameTip?.classList.remove("visible");
}

// A preset that did not load is not shown as loaded: the display goes back to what the plug-in
// says is current, the menu stays open for another choice, and a notice names the preset.
async function loadFromMenu(name, category) {
    let loaded;
    try {
        loaded = category === "User" ? await native.loadPresetByName(name)
                                     : await native.loadPresetFromCategory(category, name);
    } catch (error) {
        console.error("[Presets] load failed:", error);
        return;
    }
    if (loaded !== true) {
        showNotice(`The preset “${name}” could not be loaded.`);
        await refreshCurrent();
        return;
    }
    state.currentName = name;
    state.currentCategory = category;
    showCurrent();
    closeMenu();
    presetLoaded();
}

// A load sets the oscillators' tables: a wavetable edit in progress plays a copy of the table
// before it, so the Wavetable tab starts again on what the preset chose.
function presetLoaded() {
    window.WavetableEditor?.onPresetLoaded?.();
}

async function step(direction) {
    let shown;
    try {
        shown = await (direction > 0 ? native.selectNextPreset() : native.selectPreviousPreset());
    } catch (error) {
        console.error(direction > 0 ? "[Presets] next failed:" : "[Presets] prev failed:", error);
        return;
    }
    await refreshCurrent();
    // An empty name: there was no preset to go to.
    if (typeof shown === "string" && shown !== "")
        presetLoaded();
}

// ---------------------------------------------------------------------------------------------
// Save dialog. An in-page dialog, since the browser's own prompt box is not reliable in a web
// view inside a plug-in window. A refused name keeps the dialog open with the reason; a name of
// another user preset asks before that preset is replaced.

function buildSaveDialog() {
    const backdrop = document.createElement("div");
    backdrop.id = "preset-save-backdrop";
    backdrop.className = "preset-dialog-backdrop";

    const form = document.createElement("form");
    form.className = "preset-dialog";
    form.setAttribute("role", "dialog");
    form.setAttribute("aria-modal", "true");
    form.setAttribute("aria-labelledby", "preset-save-label");
    form.noValidate = true;

    const label = document.createElement("label");
    label.id = "preset-save-label";
    label.htmlFor = "preset-save-name";
    label.textContent = "Save preset as:";

    const input = document.createElement("input");
    input.id = "preset-save-name";
    input.type = "text";
    input.autocomplete = "off";
    input.spellcheck = false;

    const message = document.createElement("div");
    message.id = "preset-save-message";
    message.className = "preset-dialog-message";
    message.setAttribute("role", "alert");

    const buttons = document.createElement("div");
    buttons.className = "preset-dialog-buttons";
    const cancel = document.createElement("button");
    cancel.type = "button";
    cancel.id = "preset-save-cancel";
    cancel.textContent = "Cancel";
    const ok = document.createElement("button");
    ok.type = "submit";
    ok.id = "preset-save-ok";
    ok.textContent = "OK";
    buttons.append(cancel, ok);

    form.append(label, input, message, buttons);
    backdrop.appendChild(form);
    document.body.appendChild(backdrop);

    Object.assign(dialog, { backdrop, form, input, message, ok, cancel, replacing: "", busy: false });

    form.addEventListener("submit", (event) => {
        event.preventDefault();
        submitSave();
    });
    cancel.addEventListener("click", closeSaveDialog);
    form.addEventListener("keydown", (event) => {
        if (event.key === "Escape") {
            event.preventDefault();
            closeSaveDialog();
        }
    });
    // Editing the name leaves a pending question about replacing a preset.
    input.addEventListener("input", () => setReplacing(""));
    // Clicks in the dialog never reach the document (which would close the preset menu).
    backdrop.addEventListener("click", (event) => event.stopPropagation());
}

function say(text) {
    dialog.message.textContent = text;
}

function setReplacing(name) {
    dialog.replacing = name;
    dialog.ok.textContent = name === "" ? "OK" : "Replace";
    if (name === "")
        say("");
}

function openSaveDialog(proposal) {
    setReplacing("");
    say("");
    dialog.input.value = proposal;
    dialog.backdrop.classList.add("visible");
    dialog.input.focus();
    dialog.input.select();
}

function closeSaveDialog() {
    dialog.backdrop.classList.remove("visible");
    setReplacing("");
}

export const saveDialogIsOpen = () => dialog.backdrop?.classList.contains("visible") ?? false;

async function isFactoryName(name) {
    return (await native.isFactoryPreset(name)) === true;
}

// Why the plug-in would refuse `name`, or "" when it is acceptable.
async function refusal(name) {
    if (name === "")
        return "Enter a name for the preset.";
    if (forbiddenNameCharacters.test(name))
        return "A preset name cannot contain /, \\ or :.";
    if (await isFactoryName(name))
        return `“${name}” is the name of a factory preset. Choose another name.`;
    return "";
}

async function submitSave() {
    if (dialog.busy)
        return;
    dialog.busy = true;
    try {
        const name = dialog.input.value.trim();
        const reason = await refusal(name);
        if (reason !== "") {
            setReplacing("");
            say(reason);
            return;
        }
        if (dialog.replacing !== name) {
            await refreshList();
            const userNames = state.categories.User ?? [];
            if (name !== state.currentName && userNames.includes(name)) {
                setReplacing(name);
                say(`A user preset named “${name}” exists. Replace it?`);
                return;
            }
        }
        if ((await native.savePreset(name)) !== true) {
            setReplacing("");
            say(`The preset “${name}” could not be saved.`);
            await refreshList();
            await refreshCurrent();
            return;
        }
        closeSaveDialog();
        await refreshList();
        await refreshCurrent();
    } catch (error) {
        console.error("[Presets] save failed:", error);
        say("The preset could not be saved.");
    } finally {
        dialog.busy = false;
    }
}

async function startSave() {
    let proposal = proposedName;
    if (state.currentName !== "") {
        try {
            if (!(await isFactoryName(state.currentName)))
                proposal = state.currentName;
        } catch (error) {
            console.error("[Presets] save failed:", error);
        }
    }
    openSaveDialog(proposal);
}

// ---------------------------------------------------------------------------------------------

/**
 * Starts the preset browser: binds its elements, then reads the list and the current preset.
 * Resolves when the current preset is shown.
 */
export function initPresetBrowser() {
    for (const name of ["getPresetListWithCategories", "getCurrentPreset", "loadPresetFromCategory",
                        "loadPresetByName", "selectNextPreset", "selectPreviousPreset", "savePreset",
                        "isFactoryPreset"])
        native[name] = Juce.getNativeFunction(name);

    Object.assign(elements, {
        prev: document.getElementById("btn-preset-prev"),
        next: document.getElementById("btn-preset-next"),
        save: document.getElementById("btn-preset-save"),
        display: document.getElementById("preset-display"),
        category: document.getElementById("preset-current-category"),
        name: document.getElementById("preset-current-name"),
        menu: document.getElementById("preset-menu"),
    });
    if (Object.values(elements).some((e) => !e))
        return Promise.resolve();

    buildSaveDialog();

    elements.display.addEventListener("click", (event) => {
        event.stopPropagation();
        toggleMenu();
    });
    document.addEventListener("click", (event) => {
        if (menuIsOpen() && !elements.menu.contains(event.target) && event.target !== elements.display)
            closeMenu();
    });
    elements.display.addEventListener("mouseenter", () => showNameTip(elements.display));
    elements.display.addEventListener("mouseleave", hideNameTip);
    elements.menu.addEventListener("mouseover", (event) => {
        const item = event.target.closest?.(".preset-menu-item");
        if (item)
            showNameTip(item);
    });
    elements.menu.addEventListener("mouseleave", hideNameTip);
    elements.menu.addEventListener("scroll", hideNameTip);
    elements.prev.addEventListener("click", (event) => {
        event.stopPropagation();
        step(-1);
    });
    elements.next.addEventListener("click", (event) => {
        event.stopPropagation();
        step(1);
    });
    elements.save.addEventListener("click", (event) => {
        event.stopPropagation();
        startSave();
    });

    return (async () => {
        await refreshList();
        await refreshCurrent();
    })();
}
