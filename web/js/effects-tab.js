// The Effects tab: delay, chorus, distortion, reverb and equaliser, each with its on/off button.
import { bindBypassToggle, bindDelaySync, bindDropdown, bindKnob, formatters as f } from "./controls.js";
import { normalised } from "./synth-tab.js";

const select = (id) => document.getElementById("select-" + id);

/** Binds the effects' knobs and dropdowns. */
export function bindEffectControls() {
    bindKnob("reverbSize", f.pct, 0.5);
    bindKnob("reverbDamp", f.pct, 0.5);
    bindKnob("reverbPredelay", f.predelayFmt, normalised(20, 0, 200, 0.5));
    bindKnob("reverbMix", f.pct, 0);
    bindKnob("reverbModDepth", f.pct, 0.3);
    bindKnob("reverbModRate", f.reverbModRateFmt, normalised(1, 0.1, 5, 0.5));

    bindKnob("delayTime", f.delayTimeFmt, normalised(0.375, 0.001, 2, 0.35));
    bindKnob("delayFeedback", f.feedbackFmt, normalised(0.3, 0, 0.95));
    bindDropdown(select("delayMode"), "delayMode", 2);
    bindKnob("delayMix", f.pct, 0);

    bindKnob("chorusRate", f.chorusRateFmt, normalised(1, 0.1, 10, 0.4));
    bindKnob("chorusDepth", f.pct, 0.5);
    bindKnob("chorusMix", f.pct, 0);

    bindDropdown(select("distType"), "distType", 4);
    bindKnob("distDrive", f.pct, 0);
    bindKnob("distMix", f.pct, 0);

    bindKnob("eqLowGain", f.dbFmt, 0.5);
    bindKnob("eqMidGain", f.dbFmt, 0.5);
    bindKnob("eqMidFreq", f.midFreqFmt, normalised(1000, 200, 8000, 0.35));
    bindKnob("eqHighGain", f.dbFmt, 0.5);
}

/** Binds the delay's sync button and the five effects' on/off buttons. */
export function bindEffectButtons() {
    bindDelaySync();
    for (const name of ["reverb", "delay", "chorus", "dist", "eq"])
        bindBypassToggle(name + "Bypass", `toggle-${name}Bypass`, "section-" + name);
}
