// The page's frame: showing the page once its first state is in, tab switching, the footer knobs
// and the fonts canvases draw with.
import * as Juce from "./juce/index.js";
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

// The page stays hidden (its body carries the class page-loading, and only the background shows)
// until its first state is in: every relay's first value, the current preset's name and both
// oscillators' pictures. So nobody sees the skeleton of the markup ("— Init —", knobs at 0, empty
// pictures). A native side that never answers must not leave the window blank: after a while the
// page shows itself anyway.
const giveUpMs = 3000;

// Resolves once every listed relay has reported a value.
function relaysReported() {
    const data = window.__JUCE__?.initialisationData ?? {};
    const states = [...(data.__juce__sliders ?? []).map((id) => Juce.getSliderState(id)),
                    ...(data.__juce__toggles ?? []).map((id) => Juce.getToggleState(id))];
    let waiting = states.length;
    if (waiting === 0)
        return Promise.resolve();
    return new Promise((resolve) => {
        for (const state of states) {
            let reported = false;
            state.valueChangedEvent.addListener(() => {
                if (reported)
                    return;
                reported = true;
                if (--waiting === 0)
                    resolve();
            });
        }
    });
}

/** Shows the page once the relays have reported and every promise of `firstReads` has settled. */
export function revealWhenReady(firstReads) {
    const reveal = () => document.body.classList.remove("page-loading");
    const timer = setTimeout(reveal, giveUpMs);
    Promise.allSettled([relaysReported(), ...firstReads]).then(() => {
        clearTimeout(timer);
        reveal();
    });
}
