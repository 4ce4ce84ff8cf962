// The page's frame: tab switching, the footer knobs and the fonts canvases draw with.
import { bindKnob, formatters } from "./controls.js";

/** The page's serif family with its fallbacks; canvases use it through canvasFont. */
export const serifFamily = "Garamond, 'EB Garamond', Georgia, 'Times New Roman', serif";

/** A canvas font: e.g. canvasFont(10), canvasFont(12, "italic bold"). Always ends in a generic family. */
export function canvasFont(sizePx, style = "") {
    return `${style ? style + " " : ""}${sizePx}px ${serifFamily}`;
}

/**
 * Shows the tab `tabName` ("synth", "mod", "tuning", "effects", "wavetable") and its panel. The
 * wavetable editor hears when its tab is shown (every time) and when it is left.
 */
export function switchTab(tabName) {
    const wasWavetable = document.getElementById("wavetable-tab")?.classList.contains("active") ?? false;
    const editor = window.WavetableEditor;
    // The wavetable editor may hold unsaved edits: it asks first and switches itself afterwards.
    if (wasWavetable && tabName !== "wavetable" && editor?.canLeaveTab && !editor.canLeaveTab(tabName))
        return;

    for (const element of document.querySelectorAll(".tab-content, .tab"))
        element.classList.remove("active");
    document.getElementById(tabName + "-tab")?.classList.add("active");
    for (const tab of document.querySelectorAll(".tab"))
        if (tab.dataset.tab === tabName)
            tab.classList.add("active");

    if (tabName === "wavetable") {
        if (editor)
            editor.onTabActivated();
    } else if (wasWavetable && editor) {
        editor.onTabDeactivated();
    }
}

/** Makes switchTab a page global and lets each tab call it. */
export function initTabs() {
    window.switchTab = switchTab;
    for (const tab of document.querySelectorAll(".tab-bar .tab"))
        tab.addEventListener("click", () => switchTab(tab.dataset.tab));
}

/** The two knobs in the footer. */
export function bindFooterKnobs() {
    bindKnob("masterVol", formatters.pct, 0.8, "small");
    bindKnob("oscMix", formatters.pct, 0.5, "small");
}
