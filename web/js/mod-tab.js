// The Mod tab: the 16 rows of the modulation matrix, built at start.
import * as Juce from "./juce/index.js";

export const modSourceNames = ["None", "LFO1", "LFO2", "LFO3", "LFO4", "AmpEnv", "FilterEnv", "Velocity", "NoteNum",
                               "ModWheel", "Aftertouch"];
export const modDestNames = ["None", "OscA Pos", "OscB Pos", "FiltA Cut", "FiltB Cut", "FiltA Res", "FiltB Res",
                             "Osc Mix", "Sub Level", "Noise Level", "LFO1 Rate", "LFO2 Rate", "LFO3 Rate",
                             "LFO4 Rate", "OscA Detune", "OscB Detune", "OscA Pan", "OscB Pan", "Reverb Mix",
                             "Delay Mix", "Chorus Mix", "Dist Mix", "Master Vol", "Pitch", "OscA Warp", "OscB Warp"];

const whole = (x) => Math.floor(x + 0.5);

/** The amount text of a normalised amount n: "+50%", "0%", "-25%". */
export function modAmountText(n) {
    const a = whole((n * 2 - 1) * 100);
    return (a > 0 ? "+" + a : String(a)) + "%";
}

function cell(className, child) {
    const element = document.createElement("div");
    element.className = className;
    if (child)
        element.appendChild(child);
    return element;
}

function choiceSelect(names) {
    const select = document.createElement("select");
    names.forEach((name, i) => {
        const option = document.createElement("option");
        option.value = String(i);
        option.textContent = name;
        select.appendChild(option);
    });
    return select;
}

/** A dropdown over a choice relay: one gesture per choice, and it follows the relay. */
function bindChoice(select, state, last) {
    select.selectedIndex = whole(state.getNormalisedValue() * last);
    select.addEventListener("change", () => {
        state.sliderDragStarted();
        state.setNormalisedValue(select.selectedIndex / last);
        state.sliderDragEnded();
    });
    state.valueChangedEvent.addListener(() => { select.selectedIndex = whole(state.getNormalisedValue() * last); });
}

function buildRow(i) {
    const src = Juce.getSliderState(`modSlot${i}Src`);
    const dst = Juce.getSliderState(`modSlot${i}Dst`);
    const amt = Juce.getSliderState(`modSlot${i}Amt`);
    const on = Juce.getToggleState(`modSlot${i}On`);

    const row = document.createElement("div");
    row.className = "mod-row";
    row.id = "mod-row-" + i;

    const check = document.createElement("input");
    check.type = "checkbox";
    check.checked = Boolean(on.getValue());
    const slot = cell("mod-col-slot");
    slot.textContent = String(i + 1);
    const srcSelect = choiceSelect(modSourceNames);
    const dstSelect = choiceSelect(modDestNames);
    const slider = document.createElement("input");
    slider.type = "range";
    slider.className = "mod-amt-slider";
    slider.min = "0";
    slider.max = "1000";
    slider.step = "1";
    slider.value = String(whole(amt.getNormalisedValue() * 1000));
    const value = cell("mod-col-val");
    value.textContent = modAmountText(amt.getNormalisedValue());

    row.append(cell("mod-col-on", check), slot, cell("mod-col-src", srcSelect), cell("mod-col-dst", dstSelect),
               cell("mod-col-amt", slider), value);

    const showEnabled = () => row.classList.toggle("disabled", !check.checked);
    showEnabled();
    check.addEventListener("change", () => {
        on.setValue(check.checked);
        showEnabled();
    });
    on.valueChangedEvent.addListener(() => {
        check.checked = Boolean(on.getValue());
        showEnabled();
    });

    bindChoice(srcSelect, src, modSourceNames.length - 1);
    bindChoice(dstSelect, dst, modDestNames.length - 1);

    slider.addEventListener("input", () => amt.setNormalisedValue(Number(slider.value) / 1000));
    slider.addEventListener("mousedown", () => amt.sliderDragStarted());
    slider.addEventListener("mouseup", () => amt.sliderDragEnded());
    slider.addEventListener("dblclick", () => amt.setNormalisedValue(0.5));
    amt.valueChangedEvent.addListener(() => {
        slider.value = String(whole(amt.getNormalisedValue() * 1000));
        value.textContent = modAmountText(amt.getNormalisedValue());
    });
    return row;
}

/** Builds the 16 rows into #mod-matrix-rows (nothing when it is missing). */
export function initModMatrix() {
    const rows = document.getElementById("mod-matrix-rows");
    if (!rows)
        return;
    for (let i = 0; i < 16; ++i)
        rows.appendChild(buildRow(i));
}
