// The control kit: knob placeholders expanded into SVG knobs, knobs and dropdowns bound to
// slider relays, buttons bound to toggle relays, and the formatters of the values under knobs.
//
// A control changes its parameter only through its relay, and redraws only when the relay
// reports a value (the native side echoes the page's own changes), so what it shows is what
// the parameter took.
import * as Juce from "./juce/index.js";

const svgNs = "http://www.w3.org/2000/svg";

// Knob sizes: face, view box, circle and the arc length (three quarters of the circumference).
const knobSizes = {
    standard: { face: 52, centre: 26, radius: 22, arc: 103.67 },
    small: { face: 44, centre: 22, radius: 18, arc: 84.82 },
    large: { face: 64, centre: 32, radius: 27, arc: 127.24 },
};

const pixelSensitivity = 0.005;
const wheelStep = 0.02;
const easing = 0.15;

// ---------------------------------------------------------------------------------------------
// Formatters: a normalised value 0..1 to the text under a knob.

/** start + (end − start) · n^(1/skew): a normalised value to the plain value of a skewed range. */
export function skewMap(norm, start, end, skew) {
    return start + (end - start) * Math.pow(norm, 1 / skew);
}

// Nearest integer, halves upward.
const whole = (x) => Math.floor(x + 0.5);
const signed = (text, value) => (value > 0 ? "+" + text : text);

function timeText(seconds) {
    return seconds >= 1 ? seconds.toFixed(1) + "s" : (seconds * 1000).toFixed(0) + "ms";
}

function frequencyText(hz) {
    return hz >= 1000 ? (hz / 1000).toFixed(1) + "kHz" : hz.toFixed(0) + "Hz";
}

export const formatters = {
    pct: (n) => (n * 100).toFixed(0) + "%",
    pctSigned: (n) => { const v = n * 200 - 100; return signed(v.toFixed(0), v) + "%"; },
    panFmt: (n) => {
        const v = whole(n * 200 - 100);
        return v === 0 ? "C" : v < 0 ? -v + "L" : v + "R";
    },
    envTimeFmtA: (n) => timeText(skewMap(n, 0.001, 10.0, 0.35)),
    envTimeFmtR: (n) => timeText(skewMap(n, 0.001, 20.0, 0.3)),
    glideTimeFmt: (n) => timeText(skewMap(n, 0.001, 5.0, 0.35)),
    delayTimeFmt: (n) => {
        const v = skewMap(n, 0.001, 2.0, 0.35);
        return v >= 1 ? v.toFixed(2) + "s" : (v * 1000).toFixed(0) + "ms";
    },
    cutoffFmt: (n) => frequencyText(skewMap(n, 20, 20000, 0.25)),
    midFreqFmt: (n) => frequencyText(skewMap(n, 200, 8000, 0.35)),
    lfoRateFmt: (n) => {
        const v = skewMap(n, 0.01, 20.0, 0.35);
        return (v >= 10 ? v.toFixed(0) : v.toFixed(1)) + " Hz";
    },
    chorusRateFmt: (n) => skewMap(n, 0.1, 10.0, 0.4).toFixed(1) + " Hz",
    reverbModRateFmt: (n) => skewMap(n, 0.1, 5.0, 0.5).toFixed(1) + " Hz",
    predelayFmt: (n) => skewMap(n, 0, 200, 0.5).toFixed(0) + "ms",
    dbFmt: (n) => { const v = -12 + 24 * n; return signed(v.toFixed(1), v) + " dB"; },
    coarseFmt: (n) => { const v = whole(48 * n - 24); return signed(String(v), v) + " st"; },
    fineFmt: (n) => { const v = n * 200 - 100; return signed(v.toFixed(0), v) + " ct"; },
    unisonFmt: (n) => String(whole(7 * n + 1)),
    pbRangeFmt: (n) => whole(47 * n + 1) + " st",
    feedbackFmt: (n) => (n * 95).toFixed(0) + "%",
};

// ---------------------------------------------------------------------------------------------
// Knobs

/** Replaces every knob placeholder (div.knob-container with data-knob) by a standard knob. */
export function expandKnobMarkup(root = document) {
    const size = knobSizes.standard;
    for (const holder of root.querySelectorAll("div.knob-container[data-knob]")) {
        const id = holder.dataset.knob;
        const knob = document.createElement("div");
        knob.className = "knob";
        knob.id = "knob-" + id;

        const face = document.createElement("div");
        face.className = "knob-visual";
        const svg = document.createElementNS(svgNs, "svg");
        svg.setAttribute("viewBox", `0 0 ${size.face} ${size.face}`);
        for (const [cls, circleId] of [["knob-track", null], ["knob-vine", "vine-" + id]]) {
            const circle = document.createElementNS(svgNs, "circle");
            circle.setAttribute("class", cls);
            if (circleId) {
                circle.id = circleId;
                circle.setAttribute("stroke-dasharray", String(size.arc));
                circle.setAttribute("stroke-dashoffset", String(size.arc));
            }
            circle.setAttribute("cx", String(size.centre));
            circle.setAttribute("cy", String(size.centre));
            circle.setAttribute("r", String(size.radius));
            svg.appendChild(circle);
        }
        face.appendChild(svg);
        knob.appendChild(face);

        const label = document.createElement("span");
        label.className = "knob-label";
        label.textContent = holder.dataset.label ?? "";
        const value = document.createElement("span");
        value.className = "knob-value";
        value.id = "val-" + id;
        value.textContent = holder.dataset.initial ?? "";

        holder.replaceChildren(knob, label, value);
    }
}

/**
 * Shows `fraction` (0..1) of a knob's arc on its value circle. The dash is the shown length and
 * the gap a whole circumference, so nothing of the circle outside the arc is ever drawn (a gap
 * as short as the dash would let the pattern's next dash show in the knob's empty quarter).
 */
export function drawKnobArc(circle, fraction, arcLength) {
    const radius = Number(circle.getAttribute("r"));
    const circumference = 2 * Math.PI * radius;
    const shown = Math.min(1, Math.max(0, fraction)) * arcLength;
    circle.setAttribute("stroke-dasharray", `${shown} ${circumference}`);
    circle.setAttribute("stroke-dashoffset", "0");
    // A dash of length 0 still paints its round cap; nothing is shown at 0.
    circle.style.visibility = shown > 0.01 ? "" : "hidden";
}

// One animation loop eases every knob's arc towards its parameter's value.
const knobAnimations = new Map();
let animationFrame = 0;

function animateKnobs() {
    animationFrame = 0;
    let moving = false;
    for (const record of knobAnimations.values()) {
        const delta = record.target - record.current;
        if (Math.abs(delta) > 0.0001) {
            record.current += delta * easing;
            drawKnobArc(record.circle, record.current, record.arc);
            moving = true;
        }
    }
    if (moving)
        animationFrame = requestAnimationFrame(animateKnobs);
}

function startKnobAnimation() {
    if (animationFrame === 0)
        animationFrame = requestAnimationFrame(animateKnobs);
}

/** The relay's step count when it is a small stepped range (1..16 steps), else 0. */
function smallStepCount(state) {
    const { start, end, interval } = state.properties;
    if (!(interval > 0))
        return 0;
    const steps = whole((end - start) / interval);
    return steps >= 1 && steps <= 16 ? steps : 0;
}

function normalisedOf(state, plain) {
    const { start, end, skew } = state.properties;
    return Math.pow((plain - start) / (end - start), skew);
}

const clamp01 = (x) => Math.min(1, Math.max(0, x));

// The plain value a slider state makes of a normalised value (skew, then snapping to the interval).
function snappedPlain(state, norm) {
    const { start, end, skew, interval } = state.properties;
    const plain = Math.pow(norm, 1 / skew) * (end - start) + start;
    if (!(interval > 0))
        return plain;
    return Math.min(end, Math.max(start, start + interval * Math.floor((plain - start) / interval + 0.5)));
}

/**
 * Binds the knob of `paramId` (elements knob-, vine- and val- + id) to its slider relay.
 * `formatFn` turns a normalised value into the value text, `defaultNorm` is what a double-click
 * sets, `size` is "small", "large" or absent. Does nothing when the knob or its arc is missing.
 */
export function bindKnob(paramId, formatFn, defaultNorm, size) {
    const knob = document.getElementById("knob-" + paramId);
    const circle = document.getElementById("vine-" + paramId);
    const valueText = document.getElementById("val-" + paramId);
    if (!knob || !circle)
        return;

    const arc = (knobSizes[size] ?? knobSizes.standard).arc;
    const state = Juce.getSliderState(paramId);
    const record = { current: state.getNormalisedValue(), target: state.getNormalisedValue(), circle, arc };
    knobAnimations.set(paramId, record);
    drawKnobArc(circle, record.current, arc);
    const showText = (norm) => {
        if (valueText && formatFn)
            valueText.textContent = formatFn(norm);
    };
    showText(record.current);

    state.valueChangedEvent.addListener(() => {
        record.target = state.getNormalisedValue();
        startKnobAnimation();
        showText(record.target);
    });

    // Drag: the value follows the vertical movement, upwards raising it. The movement is
    // accumulated in an unsnapped value of the drag's own, so a stepped parameter moves once the
    // movement adds up to a step, however slowly the mouse goes.
    const face = knob.querySelector(".knob-visual") ?? knob;
    let drag = null;
    face.addEventListener("mousedown", (event) => {
        event.preventDefault();
        const steps = smallStepCount(state);
        drag = { lastY: event.clientY, value: clamp01(state.getNormalisedValue()),
                 sensitivity: steps > 0 ? 1 / (steps * 8) : pixelSensitivity };
        state.sliderDragStarted();
    });
    document.addEventListener("mousemove", (event) => {
        if (!drag)
            return;
        const dy = event.clientY - drag.lastY;
        drag.lastY = event.clientY;
        drag.value = clamp01(drag.value - dy * drag.sensitivity);
        state.setNormalisedValue(drag.value);
    });
    document.addEventListener("mouseup", () => {
        if (!drag)
            return;
        drag = null;
        state.sliderDragEnded();
    });

    // Double-click on the face, the label or the value text sets the default.
    const label = knob.parentElement?.querySelector(":scope > .knob-label, :scope > .footer-label");
    for (const target of [knob, label, valueText])
        target?.addEventListener("dblclick", () => state.setNormalisedValue(defaultNorm));

    bindKnobWheel(knob, state);
}

/**
 * Mouse wheel over a knob: the page does not scroll; a notch up raises the value by 2 % of the
 * range, any other notch (down, or sideways) lowers it by 2 %; a stepped parameter moves at least
 * one step, so that a notch never snaps back to the value it started from.
 *
 * The relay echoes every value the page sends. On a busy machine the echo of one notch can arrive
 * after the next notch was sent, and counting from the relay's value then would lose a step; so
 * the wheel counts from the last value it sent until the relay has reported it (or a value that
 * the wheel did not send: automation, a preset, a drag).
 */
export function bindKnobWheel(element, state) {
    const unconfirmed = []; // plain values sent by the wheel and not yet reported back, oldest first
    const same = (a, b) => {
        const { start, end } = state.properties;
        return Math.abs(a - b) <= 1e-6 * Math.max(1, Math.abs(start), Math.abs(end));
    };
    state.valueChangedEvent.addListener(() => {
        const reported = state.getScaledValue();
        const at = unconfirmed.findIndex((plain) => same(plain, reported));
        unconfirmed.splice(0, at >= 0 ? at + 1 : unconfirmed.length);
    });
    element.addEventListener("wheel", (event) => {
        event.preventDefault();
        const direction = event.deltaY < 0 ? 1 : -1;
        const plainNow = unconfirmed.length > 0 ? unconfirmed[unconfirmed.length - 1] : state.getScaledValue();
        let next = clamp01(normalisedOf(state, plainNow) + direction * wheelStep);
        const { interval, start, end } = state.properties;
        if (interval > 0 && same(snappedPlain(state, next), plainNow)) {
            const plain = Math.min(end, Math.max(start, plainNow + direction * interval));
            next = clamp01(normalisedOf(state, plain));
        }
        state.setNormalisedValue(next);
        // The state keeps the snapped plain value it sent. One equal to the parameter's value
        // gets no echo; it stays the wheel's base, which is right, until the relay reports. A
        // notch that changes nothing (at an end of the range) adds no entry.
        const sent = state.getScaledValue();
        if (unconfirmed.length === 0 || !same(unconfirmed[unconfirmed.length - 1], sent))
            unconfirmed.push(sent);
        if (unconfirmed.length > 64)
            unconfirmed.shift();
    }, { passive: false });
}

// ---------------------------------------------------------------------------------------------
// Dropdowns

/** Binds a select element to a choice parameter with `numChoices` choices. */
export function bindDropdown(selectEl, paramId, numChoices) {
    if (!selectEl)
        return;
    const state = Juce.getSliderState(paramId);
    const last = Math.max(1, numChoices - 1);
    const show = () => { selectEl.selectedIndex = whole(state.getNormalisedValue() * (numChoices - 1)); };

    selectEl.addEventListener("change", () => {
        state.sliderDragStarted();
        state.setNormalisedValue(selectEl.selectedIndex / last);
        state.sliderDragEnded();
    });
    state.valueChangedEvent.addListener(show);
    show();
}

// ---------------------------------------------------------------------------------------------
// Toggle buttons

/**
 * Binds a button to a toggle relay: a click sends the opposite of the relay's value; each value
 * event (and the binding) calls `draw(on)`.
 */
function bindToggleButton(relayId, button, draw) {
    const state = Juce.getToggleState(relayId);
    button.addEventListener("click", () => state.setValue(!state.getValue()));
    state.valueChangedEvent.addListener(() => draw(Boolean(state.getValue())));
    draw(Boolean(state.getValue()));
}

function drawSwitch(button, on, onText, offText, onClass) {
    button.textContent = on ? onText : offText;
    button.classList.toggle(onClass, on);
}

/** LFO n's sync button: "Sync" shows the division dropdown, "Free" the rate knob. */
export function bindLfoSync(lfoNum) {
    const button = document.getElementById(`toggle-lfo${lfoNum}Sync`);
    if (!button)
        return;
    const rate = document.getElementById(`lfo${lfoNum}-rate-wrap`);
    const division = document.getElementById(`lfo${lfoNum}-div-wrap`);
    bindToggleButton(`lfo${lfoNum}Sync`, button, (on) => {
        drawSwitch(button, on, "Sync", "Free", "active");
        if (rate)
            rate.style.display = on ? "none" : "";
        if (division)
            division.style.display = on ? "" : "none";
    });
}

/** LFO n's free-run button. */
export function bindLfoFreeRun(lfoNum) {
    const button = document.getElementById(`toggle-lfo${lfoNum}FreeRun`);
    if (button)
        bindToggleButton(`lfo${lfoNum}FreeRun`, button, (on) => drawSwitch(button, on, "Free Run", "Retrig", "active"));
}

/** The delay's sync button. */
export function bindDelaySync() {
    const button = document.getElementById("toggle-delaySync");
    if (button)
        bindToggleButton("delaySync", button, (on) => drawSwitch(button, on, "On", "Off", "active"));
}

/** An effect's on/off button: it reads "ON" while the effect runs and "OFF" while bypassed. */
export function bindBypassToggle(paramId, buttonId, sectionId) {
    const button = document.getElementById(buttonId);
    if (!button)
        return;
    const section = document.getElementById(sectionId);
    bindToggleButton(paramId, button, (bypassed) => {
        drawSwitch(button, bypassed, "OFF", "ON", "off");
        section?.classList.toggle("bypassed", bypassed);
    });
}
