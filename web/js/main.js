// The page script: binds the page to the plug-in once the document has been parsed.
import * as Juce from "./juce/index.js";
import { expandKnobMarkup } from "./controls.js";
import { bindFooterKnobs, initTabs, revealWhenReady } from "./shell.js";
import { bindLfoControls, bindSynthTab } from "./synth-tab.js";
import { bindEffectButtons, bindEffectControls } from "./effects-tab.js";
import { initModMatrix } from "./mod-tab.js";
import { initPresetBrowser } from "./presets.js";
import { initWavetableDisplays, refreshAllSelectors } from "./wavetables.js";
import { initTuningTab } from "./tuning-tab.js";
import { updateHeldNotes } from "./tuning-views.js";

// The wavetable editor's classic script finds the native functions through this global.
window.JuceGetNativeFunction = Juce.getNativeFunction;

// What the page reads first; it shows itself when these and the relays' first values are in.
const firstReads = [];
expandKnobMarkup();
initTabs();
firstReads.push(initPresetBrowser());
bindSynthTab();
bindEffectControls();
bindLfoControls();
bindFooterKnobs();
initModMatrix();
bindEffectButtons();
firstReads.push(initWavetableDisplays());
initTuningTab();
revealWhenReady(firstReads);

// The wavetable editor's classic script re-reads both table dropdowns through this after a save.
window.refreshAllSelectors = refreshAllSelectors;

// Called by the plug-in (see the editor's held-note push).
window.updateHeldNotes = updateHeldNotes;
