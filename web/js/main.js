// The page script: binds the page to the plug-in once the document has been parsed.
import * as Juce from "./juce/index.js";
import { expandKnobMarkup } from "./controls.js";
import { bindFooterKnobs, initTabs } from "./shell.js";
import { bindLfoControls, bindSynthTab } from "./synth-tab.js";
import { bindEffectButtons, bindEffectControls } from "./effects-tab.js";
import { initModMatrix } from "./mod-tab.js";
import { initPresetBrowser } from "./presets.js";
import { initWavetableDisplays, refreshAllSelectors } from "./wavetables.js";
import { initTuningTab } from "./tuning-tab.js";
import { updateHeldNotes } from "./tuning-views.js";

// The wavetable editor's classic script finds the native functions through this global.
window.JuceGetNativeFunction = Juce.getNativeFunction;

expandKnobMarkup();
initTabs();
initPresetBrowser();
bindSynthTab();
bindEffectControls();
bindLfoControls();
bindFooterKnobs();
initModMatrix();
bindEffectButtons();
initWavetableDisplays();
initTuningTab();

// The wavetable editor's classic script re-reads both table dropdowns through this after a save.
window.refreshAllSelectors = refreshAllSelectors;

// Called by the plug-in (see the editor's held-note push).
window.updateHeldNotes = updateHeldNotes;
