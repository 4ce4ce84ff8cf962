// The Wavetable tab: edits a copy of an oscillator's table frame by frame.
//
// A classic script: it runs before the page's module script and finds the native functions
// through window.JuceGetNativeFunction only when it first needs one; while that global is missing
// every action does nothing. The native side keeps the copy, plays it on the edited oscillator
// and keeps the undo history: before each change the page asks it to keep the frames about to
// change ("keepUndoStep"), and undo and redo put back exactly what those frames held, so an
// undo only ever brings back a sound that was there before.
(function () {
    "use strict";

    const MAX_UNDO = 50;
    const FRAME_W = 52;
    const FRAME_H = 60;
    const FRAME_PAD = 2;
    const STRIP_Y_PAD = 4;
    const LABEL_H = 14;
    const OUTLINE_POINTS = 32;
    const DEFAULT_SAVE_NAME = "Edited Wavetable";
    const STRIP_FONT = "9px Garamond, 'EB Garamond', Georgia, serif";
    const FORBIDDEN_NAME_CHARS = /[\\/:*?<>|"\u0000-\u001f]/;

    const operations = {
        normalize: { name: "normalize" },
        normalizeGlobal: { name: "normalizeGlobal" },
        fade: { name: "fade", parameter: 10 },
        reverse: { name: "reverse" },
        reverseOrder: { name: "reverseOrder" },
        smooth: { name: "smooth", parameter: 0.5 },
    };

    const state = {
        activeOsc: 0,
        numFrames: 0,
        selectedFrames: [],
        activeFrame: 0,
        currentHarmonics: [],
        numBins: 128,
        allFrameWaveforms: [],
        isInitialized: false,
        editorActive: false,
        isDragging: false,
        lastStrokePoint: null,   // the bar and magnitude of the stroke's previous pointer event
        globalListenersBound: false,
        undoStack: [],
        redoStack: [],
        // Edits made since the edit started or was last saved.
        unsaved: false,
        // The name this edit was last saved under: the edited oscillator plays it after the edit.
        savedName: "",
        // Replies still to come that reload the shown frame: bar drags wait for them.
        reloadsPending: 0,
        sendPending: false,
        frameRequested: false,
        saving: false,
        // What to do once the edits are saved or discarded (leaving the tab, another oscillator).
        afterUnsaved: null,
        afterSave: null,
        // The reading of the oscillators after the last edit ended (see afterEditEnded).
        endingEdit: Promise.resolve(),
    };

    const nativeCache = new Map();

    function nativeFunction(name) {
        if (typeof window.JuceGetNativeFunction !== "function")
            return null;
        if (!nativeCache.has(name))
            nativeCache.set(name, window.JuceGetNativeFunction(name));
        return nativeCache.get(name);
    }

    function nativeAvailable() {
        return typeof window.JuceGetNativeFunction === "function";
    }

    /** Calls a native function; undefined when it cannot be found or fails. */
    async function call(name, ...args) {
        const fn = nativeFunction(name);
        if (!fn)
            return undefined;
        try {
            return await fn(...args);
        } catch (error) {
            return undefined;
        }
    }

    /** A JSON reply as a value; null for an empty or unreadable reply. */
    function parse(reply) {
        if (reply === undefined || reply === null || reply === "")
            return null;
        if (typeof reply !== "string")
            return reply;
        try {
            return JSON.parse(reply);
        } catch {
            return null;
        }
    }

    function numberList(value) {
        return Array.isArray(value) && value.every((v) => typeof v === "number" && Number.isFinite(v)) ? value : null;
    }

    const el = (id) => document.getElementById(id);

    // ---------------------------------------------------------------------------------------
    // Entering and leaving the tab

    function onTabActivated() {
        if (!state.isInitialized) {
            bindElements();
            state.isInitialized = true;
        }
        bindGlobalListeners();
        switchOsc(state.activeOsc);
    }

    /**
     * Asked by the page's tab switch before another tab is shown. With unsaved edits it asks the
     * user first and answers false; the switch then happens once the edits are saved or discarded.
     */
    function canLeaveTab(tabName) {
        if (!state.editorActive || !state.unsaved)
            return true;
        askAboutUnsavedEdits(() => {
            if (typeof window.switchTab === "function")
                window.switchTab(tabName);
        });
        return false;
    }

    /**
     * Called by the preset browser after a preset has loaded. The edit in progress plays a copy
     * of the table from before the load: it ends (asking first about unsaved edits) and a new
     * edit starts on the oscillator's table as the preset set it.
     */
    function onPresetLoaded() {
        if (!state.editorActive || !el("wavetable-tab")?.classList.contains("active"))
            return;
        switchOsc(state.activeOsc, false, true);
    }

    function onTabDeactivated() {
        closeDialogs();
        if (state.editorActive)
            endEdit(state.activeOsc, state.savedName);
        state.unsaved = false;
        state.savedName = "";
        state.isDragging = false;
        state.sendPending = false;
        unbindGlobalListeners();
        state.undoStack = [];
        state.redoStack = [];
        updateUndoButtons();
    }

    /**
     * Stops the edit of `osc`; `state.endingEdit` then settles once both oscillators have been read
     * again. The stop is not awaited: native calls are handled in order, so what follows comes
     * after it.
     */
    function endEdit(osc, savedName) {
        state.editorActive = false;
        call("stopWavetableEditor");
        state.endingEdit = afterEditEnded(osc, savedName);
    }

    /**
     * Once an edit has ended, the oscillator plays its own table again (or the table the edit was
     * saved as): both oscillators' dropdowns and pictures are read again, so that the Synth tab
     * shows what plays and not the edit copy (nor a table chosen while the edit ran, whose picture
     * was the copy's).
     */
    async function afterEditEnded(osc, savedName) {
        if (savedName)
            await call("selectUserWavetable", osc, savedName);
        await refreshWavetableSelectors();
    }

    /** Both oscillators' table dropdowns re-read the user tables and what each oscillator plays. */
    function refreshWavetableSelectors() {
        if (typeof window.refreshAllSelectors !== "function")
            return Promise.resolve();
        return Promise.resolve().then(() => window.refreshAllSelectors()).catch(() => {});
    }

    // ---------------------------------------------------------------------------------------
    // Choosing the oscillator

    // `restart`: a new edit of the oscillator even when it is being edited already.
    async function switchOsc(osc, confirmed = false, restart = false) {
        if (!nativeAvailable())
            return;
        if (osc === state.activeOsc && state.editorActive && !restart)
            return;
        if (state.editorActive && state.unsaved && !confirmed) {
            askAboutUnsavedEdits(() => switchOsc(osc, true, restart));
            return;
        }

        // After a preset load the oscillator plays what the preset chose, not the saved edit.
        if (state.editorActive)
            endEdit(state.activeOsc, restart ? "" : state.savedName);
        // An edit's end reads the oscillators again: that is done before this edit starts, since
        // while an edit runs the edited oscillator reads as the copy.
        await state.endingEdit;
        state.unsaved = false;
        state.savedName = "";
        state.activeOsc = osc;
        for (const button of document.querySelectorAll(".wt-osc-btn"))
            button.classList.toggle("active", Number(button.dataset.osc) === osc);

        const result = parse(await call("startWavetableEditor", osc));
        if (!result || typeof result !== "object" || !Number.isInteger(result.numFrames) || result.numFrames <= 0)
            return;
        // The tab may have been left while the edit was starting.
        if (!el("wavetable-tab")?.classList.contains("active")) {
            endEdit(osc, "");
            return;
        }

        state.editorActive = true;
        state.numFrames = result.numFrames;
        state.selectedFrames = [0];
        state.activeFrame = 0;
        state.currentHarmonics = numberList(result.harmonics)?.slice() ?? [];
        state.allFrameWaveforms = [];
        state.undoStack = [];
        state.redoStack = [];
        updateUndoButtons();
        drawHarmonicBars();
        loadAllFrameWaveforms();
        loadFrameHarmonics(0);
    }

    // ---------------------------------------------------------------------------------------
    // Frames

    function loadFrameHarmonics(frame) {
        state.reloadsPending++;
        call("getFrameHarmonics", frame, state.numBins).then((reply) => {
            state.reloadsPending--;
            const values = numberList(parse(reply));
            if (!values || !state.editorActive || frame !== state.activeFrame)
                return;
            state.currentHarmonics = values.slice();
            drawHarmonicBars();
        });
        call("getEditorFrameWaveform", frame).then((reply) => {
            const samples = numberList(parse(reply));
            if (samples && state.editorActive && frame === state.activeFrame)
                drawWaveformPreview(samples);
        });
    }

    async function loadAllFrameWaveforms() {
        const outlines = parse(await call("getAllEditorFrameWaveforms", OUTLINE_POINTS));
        if (!Array.isArray(outlines) || !state.editorActive)
            return;
        state.allFrameWaveforms = outlines.map((o) => numberList(o) ?? []);
        drawFrameStrip();
    }

    async function refreshFrameStrip(frame) {
        const samples = numberList(parse(await call("getEditorFrameWaveform", frame)));
        if (!samples || !state.editorActive)
            return;
        const step = Math.max(1, Math.floor(samples.length / OUTLINE_POINTS));
        state.allFrameWaveforms[frame] = samples.filter((_, i) => i % step === 0);
        drawFrameStrip();
    }

    function canvasSize(canvas) {
        const rect = canvas.getBoundingClientRect();
        return { w: rect.width, h: rect.height };
    }

    /** Sizes the drawing buffer to the pixel ratio; returns a context drawing in CSS pixels. */
    function prepareCanvas(canvas, w, h) {
        const ratio = window.devicePixelRatio || 1;
        canvas.width = Math.max(1, Math.round(w * ratio));
        canvas.height = Math.max(1, Math.round(h * ratio));
        const ctx = canvas.getContext("2d");
        ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
        ctx.clearRect(0, 0, w, h);
        return ctx;
    }

    function drawFrameStrip() {
        const canvas = el("wt-frame-strip");
        const container = el("wt-frame-strip-container");
        if (!canvas || !container)
            return;
        const pitch = FRAME_W + FRAME_PAD;
        const w = Math.max(state.numFrames * pitch + FRAME_PAD, container.clientWidth);
        const h = STRIP_Y_PAD + FRAME_H + LABEL_H + 2;
        canvas.style.width = w + "px";
        const ctx = prepareCanvas(canvas, w, h);
        const midY = STRIP_Y_PAD + FRAME_H / 2;
        const half = FRAME_H / 2 - 4;

        for (let f = 0; f < state.numFrames; ++f) {
            const x = FRAME_PAD + f * pitch;
            const active = f === state.activeFrame;
            const selected = state.selectedFrames.includes(f);
            ctx.fillStyle = active ? "#4a6a5a" : selected ? "#3d5040" : "#2a1f1f";
            ctx.fillRect(x, STRIP_Y_PAD, FRAME_W, FRAME_H);
            ctx.strokeStyle = active ? "#7aaa8a" : selected ? "#5a7a6a" : "#5C4033";
            ctx.lineWidth = active ? 2 : selected ? 1.5 : 0.5;
            ctx.strokeRect(x, STRIP_Y_PAD, FRAME_W, FRAME_H);

            const outline = state.allFrameWaveforms[f];
            if (outline && outline.length > 0) {
                // An edit can make a frame peak past ±1: its outline stays inside its box.
                ctx.save();
                ctx.beginPath();
                ctx.rect(x, STRIP_Y_PAD, FRAME_W, FRAME_H);
                ctx.clip();
                ctx.strokeStyle = active ? "#c0e8d0" : "#8B7355";
                ctx.lineWidth = 1;
                ctx.beginPath();
                const n = outline.length;
                for (let i = 0; i < n; ++i) {
                    const px = x + 2 + (i / n) * (FRAME_W - 4);
                    const py = midY - outline[i] * half;
                    if (i === 0)
                        ctx.moveTo(px, py);
                    else
                        ctx.lineTo(px, py);
                }
                ctx.stroke();
                ctx.restore();
            }

            ctx.fillStyle = "#8B7355";
            ctx.font = STRIP_FONT;
            ctx.textAlign = "center";
            ctx.fillText(String(f), x + FRAME_W / 2, STRIP_Y_PAD + FRAME_H + 12);
        }
    }

    function handleFrameStripClick(event) {
        if (!state.editorActive)
            return;
        const rect = event.currentTarget.getBoundingClientRect();
        const frame = Math.floor((event.clientX - rect.left - FRAME_PAD) / (FRAME_W + FRAME_PAD));
        if (frame < 0 || frame >= state.numFrames)
            return;

        let selection = state.selectedFrames.slice();
        if (event.shiftKey) {
            const low = Math.min(state.activeFrame, frame);
            const high = Math.max(state.activeFrame, frame);
            for (let f = low; f <= high; ++f)
                if (!selection.includes(f))
                    selection.push(f);
        } else if (event.ctrlKey || event.metaKey) {
            const at = selection.indexOf(frame);
            if (at >= 0)
                selection.splice(at, 1);
            else
                selection.push(frame);
        } else {
            selection = [frame];
        }
        if (!selection.includes(frame))
            selection.push(frame);
        state.selectedFrames = selection;
        state.activeFrame = frame;
        drawFrameStrip();
        loadFrameHarmonics(frame);
    }

    // ---------------------------------------------------------------------------------------
    // Harmonic bars

    function shownBins() {
        return Math.min(state.numBins, state.currentHarmonics.length);
    }

    function drawHarmonicBars() {
        const canvas = el("wt-harmonic-canvas");
        if (!canvas)
            return;
        const { w, h } = canvasSize(canvas);
        const ctx = prepareCanvas(canvas, w, h);
        const n = shownBins();
        if (n === 0)
            return;
        const b = Math.max(1, (w - 4) / n - 1);
        for (let i = 0; i < n; ++i) {
            const height = state.currentHarmonics[i] * (h - 4);
            if (height <= 0)
                continue;
            const x = 2 + i * (b + 1);
            const top = h - 2 - height;
            const gradient = ctx.createLinearGradient(0, top, 0, h - 2);
            gradient.addColorStop(0, "#8aba9a");
            gradient.addColorStop(1, "#5a7a6a");
            ctx.fillStyle = gradient;
            ctx.fillRect(x, top, b, height);
        }
        ctx.strokeStyle = "rgba(139, 115, 85, 0.15)";
        ctx.lineWidth = 0.5;
        for (const y of [h / 4, h / 2, (3 * h) / 4]) {
            ctx.beginPath();
            ctx.moveTo(0, y);
            ctx.lineTo(w, y);
            ctx.stroke();
        }
    }

    function handleBarMouseDown(event) {
        if (event.button !== 0 || !state.editorActive || state.reloadsPending > 0 || shownBins() === 0)
            return;
        event.preventDefault();
        state.isDragging = true;
        state.lastStrokePoint = null;
        pushUndo([state.activeFrame]);
        setBarFromPointer(event);
    }

    function handleBarMouseMove(event) {
        if (state.isDragging)
            setBarFromPointer(event);
    }

    // A quick stroke skips bars between two pointer events: every bar from the previous point
    // to this one is set, its magnitude on the straight line between the two.
    function setBarFromPointer(event) {
        const canvas = el("wt-harmonic-canvas");
        const rect = canvas.getBoundingClientRect();
        const x = event.clientX - rect.left;
        const y = event.clientY - rect.top;
        const n = shownBins();
        const bar = Math.floor((x - 2) / ((rect.width - 4) / n));
        const magnitude = Math.min(1, Math.max(0, 1 - (y - 2) / (rect.height - 4)));
        if (!(bar >= 0 && bar < n))
            return;
        const last = state.lastStrokePoint;
        if (last && last.bar !== bar && last.bar >= 0 && last.bar < n) {
            const step = bar > last.bar ? 1 : -1;
            const span = Math.abs(bar - last.bar);
            for (let i = 1; i < span; ++i)
                state.currentHarmonics[last.bar + i * step] = last.magnitude + ((magnitude - last.magnitude) * i) / span;
        }
        state.currentHarmonics[bar] = magnitude;
        state.lastStrokePoint = { bar, magnitude };
        drawHarmonicBars();
        scheduleHarmonicUpdate();
    }

    function scheduleHarmonicUpdate() {
        state.sendPending = true;
        if (state.frameRequested)
            return;
        state.frameRequested = true;
        requestAnimationFrame(() => {
            state.frameRequested = false;
            if (state.sendPending)
                flushHarmonicUpdate();
        });
    }

    // The list is in units of the frame's strongest harmonic as last read; the native side keeps
    // that scale until the frame is read again or changed otherwise, so the same list sent again
    // leaves the frame as it is.
    function flushHarmonicUpdate() {
        state.sendPending = false;
        if (!state.editorActive)
            return;
        const frame = state.activeFrame;
        state.unsaved = true;
        call("setFrameHarmonics", frame, JSON.stringify(state.currentHarmonics.slice(0, shownBins()))).then((reply) => {
            const samples = numberList(parse(reply));
            if (samples && state.editorActive && frame === state.activeFrame)
                drawWaveformPreview(samples);
        });
    }

    function handleWindowMouseUp() {
        if (!state.isDragging)
            return;
        state.isDragging = false;
        state.lastStrokePoint = null;
        flushHarmonicUpdate();
    }

    function drawWaveformPreview(samples) {
        const canvas = el("wt-waveform-preview");
        if (!canvas)
            return;
        const { w, h } = canvasSize(canvas);
        const ctx = prepareCanvas(canvas, w, h);
        const margin = 8;
        ctx.strokeStyle = "rgba(139, 115, 85, 0.2)";
        ctx.lineWidth = 0.5;
        ctx.beginPath();
        ctx.moveTo(0, h / 2);
        ctx.lineTo(w, h / 2);
        ctx.stroke();
        const n = samples.length;
        if (n < 2)
            return;
        // A frame that peaks past ±1 is cut at the edges of the drawing box (the margin, less
        // half the line), not drawn over the label or out of the frame.
        ctx.save();
        ctx.beginPath();
        ctx.rect(margin, margin - 1, w - 2 * margin, h - 2 * margin + 2);
        ctx.clip();
        ctx.strokeStyle = "#8aba9a";
        ctx.lineWidth = 1.5;
        ctx.beginPath();
        for (let i = 0; i < n; ++i) {
            const x = margin + (i / (n - 1)) * (w - 2 * margin);
            const y = h / 2 - samples[i] * (h / 2 - margin);
            if (i === 0)
                ctx.moveTo(x, y);
            else
                ctx.lineTo(x, y);
        }
        ctx.stroke();
        ctx.restore();
    }

    function setBinCount(bins) {
        state.numBins = bins;
        for (const button of document.querySelectorAll(".wt-bin-btn"))
            button.classList.toggle("active", Number(button.dataset.bins) === bins);
        if (state.editorActive)
            loadFrameHarmonics(state.activeFrame);
    }

    // ---------------------------------------------------------------------------------------
    // Operations

    async function applyOperation(name, parameter) {
        if (!state.editorActive || state.isDragging)
            return;
        const frames = state.selectedFrames.slice();
        if (frames.length === 0)
            return;
        pushUndo(frames);
        state.unsaved = true;
        const args = [name, JSON.stringify(frames)];
        if (parameter !== undefined)
            args.push(parameter);
        state.reloadsPending++;
        await call("applyFrameOperation", ...args);
        state.reloadsPending--;
        if (!state.editorActive)
            return;
        loadFrameHarmonics(state.activeFrame);
        loadAllFrameWaveforms();
    }

    // ---------------------------------------------------------------------------------------
    // Undo and redo. The entries here mirror the native history step for step (the same cap):
    // they say what can be undone; the samples themselves stay on the native side.

    function pushUndo(frames) {
        state.undoStack.push({ frameIndex: state.activeFrame, frames: frames.slice() });
        if (state.undoStack.length > MAX_UNDO)
            state.undoStack.shift();
        state.redoStack = [];
        // Sent before the change it guards; native calls are handled in order.
        call("applyFrameOperation", "keepUndoStep", JSON.stringify(frames));
        updateUndoButtons();
    }

    function undo() {
        moveStep(state.undoStack, state.redoStack, "undo");
    }

    function redo() {
        moveStep(state.redoStack, state.undoStack, "redo");
    }

    async function moveStep(from, to, operation) {
        if (!state.editorActive || state.isDragging || from.length === 0)
            return;
        const entry = from.pop();
        to.push(entry);
        if (to.length > MAX_UNDO)
            to.shift();
        updateUndoButtons();
        state.unsaved = true;
        state.reloadsPending++;
        await call("applyFrameOperation", operation, "[]");
        state.reloadsPending--;
        if (!state.editorActive)
            return;
        // The bars, and the scale of the sends after them, come from this read of the restored frame.
        loadFrameHarmonics(state.activeFrame);
        if (entry.frames.length === 1)
            refreshFrameStrip(entry.frames[0]);
        else
            loadAllFrameWaveforms();
    }

    function updateUndoButtons() {
        const undoButton = el("wt-undo-btn");
        const redoButton = el("wt-redo-btn");
        if (undoButton)
            undoButton.disabled = state.undoStack.length === 0;
        if (redoButton)
            redoButton.disabled = state.redoStack.length === 0;
    }

    // ---------------------------------------------------------------------------------------
    // Saving

    function setSaveMessage(text, offerReplace = false) {
        el("wt-save-message").textContent = text;
        el("wt-save-replace").hidden = !offerReplace;
    }

    function openSaveDialog(afterSave = null) {
        if (!state.editorActive)
            return;
        state.afterSave = afterSave;
        const input = el("wt-save-name-input");
        input.value = DEFAULT_SAVE_NAME;
        setSaveMessage("");
        el("wt-save-modal-overlay").classList.add("active");
        input.focus();
        input.select();
    }

    function closeSaveDialog() {
        el("wt-save-modal-overlay")?.classList.remove("active");
        state.afterSave = null;
    }

    async function confirmSave(replace = false) {
        if (state.saving || !state.editorActive)
            return;
        const name = el("wt-save-name-input").value.trim();
        if (!name)
            return;
        if (FORBIDDEN_NAME_CHARS.test(name) || name === "." || name === "..") {
            setSaveMessage('A name cannot hold / \\ : * ? " < > or |.');
            return;
        }
        state.saving = true;
        try {
            if (!replace) {
                const existing = parse(await call("getUserWavetableList"));
                if (Array.isArray(existing) && existing.includes(name)) {
                    setSaveMessage(`A user wavetable named "${name}" exists already. Replace it?`, true);
                    return;
                }
            }
            const result = parse(await call("saveEditedWavetable", name));
            if (!result || result.success !== true) {
                setSaveMessage(`"${name}" could not be saved. Nothing was written; try another name.`);
                return;
            }
            state.unsaved = false;
            state.savedName = typeof result.name === "string" && result.name ? result.name : name;
            const then = state.afterSave;
            closeSaveDialog();
            refreshWavetableSelectors();
            if (then)
                then();
        } finally {
            state.saving = false;
        }
    }

    // ---------------------------------------------------------------------------------------
    // Unsaved edits

    function askAboutUnsavedEdits(proceed) {
        state.afterUnsaved = proceed;
        el("wt-unsaved-modal-overlay").classList.add("active");
        el("wt-unsaved-save").focus();
    }

    function closeUnsavedDialog() {
        el("wt-unsaved-modal-overlay")?.classList.remove("active");
        state.afterUnsaved = null;
    }

    function closeDialogs() {
        closeSaveDialog();
        closeUnsavedDialog();
    }

    function isDialogOpen() {
        return Boolean(el("wt-save-modal-overlay")?.classList.contains("active")
                       || el("wt-unsaved-modal-overlay")?.classList.contains("active"));
    }

    // ---------------------------------------------------------------------------------------
    // Listeners

    function bindElements() {
        el("wt-frame-strip")?.addEventListener("click", handleFrameStripClick);
        const bars = el("wt-harmonic-canvas");
        bars?.addEventListener("mousedown", handleBarMouseDown);
        bars?.addEventListener("mousemove", handleBarMouseMove);
        for (const button of document.querySelectorAll(".wt-bin-btn"))
            button.addEventListener("click", () => setBinCount(Number(button.dataset.bins)));
        for (const button of document.querySelectorAll(".wt-osc-btn"))
            button.addEventListener("click", () => switchOsc(Number(button.dataset.osc)));
        for (const [id, op] of Object.entries(operations))
            el("wt-op-" + id)?.addEventListener("click", () => applyOperation(op.name, op.parameter));
        el("wt-op-save")?.addEventListener("click", () => openSaveDialog());
        el("wt-save-cancel")?.addEventListener("click", closeSaveDialog);
        el("wt-save-confirm")?.addEventListener("click", () => confirmSave(false));
        el("wt-save-replace")?.addEventListener("click", () => confirmSave(true));
        const input = el("wt-save-name-input");
        input?.addEventListener("keydown", (event) => {
            if (event.key === "Enter") {
                event.preventDefault();
                confirmSave(false);
            } else if (event.key === "Escape") {
                event.preventDefault();
                closeSaveDialog();
            }
        });
        // Another name needs its own check for an existing table.
        input?.addEventListener("input", () => setSaveMessage(""));
        el("wt-undo-btn")?.addEventListener("click", undo);
        el("wt-redo-btn")?.addEventListener("click", redo);

        el("wt-unsaved-cancel")?.addEventListener("click", closeUnsavedDialog);
        el("wt-unsaved-discard")?.addEventListener("click", () => {
            const proceed = state.afterUnsaved;
            closeUnsavedDialog();
            state.unsaved = false;
            if (proceed)
                proceed();
        });
        el("wt-unsaved-save")?.addEventListener("click", () => {
            const proceed = state.afterUnsaved;
            closeUnsavedDialog();
            openSaveDialog(proceed);
        });
        el("wt-unsaved-modal-overlay")?.addEventListener("keydown", (event) => {
            if (event.key === "Escape") {
                event.preventDefault();
                closeUnsavedDialog();
            }
        });
    }

    function handleKeyDown(event) {
        if (!el("wavetable-tab")?.classList.contains("active") || isDialogOpen())
            return;
        if (!(event.ctrlKey || event.metaKey))
            return;
        if (event.shiftKey && (event.key === "Z" || event.key === "z")) {
            event.preventDefault();
            redo();
        } else if (!event.shiftKey && event.key === "z") {
            event.preventDefault();
            undo();
        }
    }

    function handleResize() {
        if (!el("wavetable-tab")?.classList.contains("active"))
            return;
        drawHarmonicBars();
        drawFrameStrip();
    }

    function bindGlobalListeners() {
        if (state.globalListenersBound)
            return;
        document.addEventListener("keydown", handleKeyDown);
        window.addEventListener("resize", handleResize);
        window.addEventListener("mouseup", handleWindowMouseUp);
        state.globalListenersBound = true;
    }

    function unbindGlobalListeners() {
        if (!state.globalListenersBound)
            return;
        document.removeEventListener("keydown", handleKeyDown);
        window.removeEventListener("resize", handleResize);
        window.removeEventListener("mouseup", handleWindowMouseUp);
        state.globalListenersBound = false;
    }

    const WavetableEditor = {
        onTabActivated,
        onTabDeactivated,
        onPresetLoaded,
        canLeaveTab,
        switchOsc,
        setBinCount,
        applyOperation,
        undo,
        redo,
        get state() { return state; },
    };
    window.WavetableEditor = WavetableEditor;
})();
