// Page test harness: the editor page in headless Chromium against a fake native side.
//
//   import { usePageHarness } from "./harness/page-harness.mjs";
//   const harness = usePageHarness();            // one server, browser and page per test file
//   test("...", async () => {
//       const { page, native } = await harness.open({ answers: { getCurrentPreset: "Glass Harp" } });
//       ...
//   });
//
// Serving. A local HTTP server answers exactly the paths of the editor's resource table
// (parsed from editor/PluginEditor.cpp, with its MIME types), from web/ and, for /js/juce/, from
// the framework's npm package. A page file that is not in the table is not found here either.
//
// The fake native side (`native`, class FakeNative) speaks the bridge's wire protocol: the page's
// postMessage strings arrive in receive(); answers go back through
// window.__JUCE__.backend.emitByBackend(eventId, jsonText), as the editor evaluates them.
//  - Relays: the 141 slider and 30 toggle relays of the editor (harness/parameters.mjs). On
//    requestInitialUpdate a slider relay sends propertiesChanged (start, end, skew, name, label,
//    numSteps, interval, parameterIndex), then valueChanged with the plain value; a toggle relay
//    sends propertiesChanged (name, parameterIndex), then its boolean. A value the page sends is
//    clamped and snapped like the parameter does, stored, and echoed back when it changed the
//    parameter. Values cross as single-precision floats, as the real parameters hold them.
//  - Native functions: every __juce__invoke gets one __juce__complete with the answer from the
//    table of harness/native-answers.mjs (a value or (params, native) => value, possibly async),
//    overridden per page by open({ answers }) or later by native.answer(name, value). An answer
//    that returns a promise completes the call when it resolves (one that never resolves keeps the
//    call open, like a native side that never completes). An unknown name is answered with null
//    and listed in native.unknownCalls.
//  - native.log holds every event in order: { dir: "toNative" | "toPage", eventId, payload }.
//    Helpers: events(eventId), relayEvents(id), invokes(name), clearLog(), settle().
//  - holdEchoes() / releaseEchoes(count) hold back the parameters' echoes of the page's own changes
//    and let them through later, oldest first: a slow plug-in, made to order.
//  - Host side: setValue(id, plain or bool) changes a parameter as automation would;
//    pushHeldNotes(notes, hz) evaluates the editor's held-note statement.
//  - page.click(selector) returns once the page has dispatched the click, so a settle() after it
//    follows what the click started.
//  - open({ values: { id: plain } }) starts parameters away from their defaults;
//    open({ initialUpdates: false }) holds the relays' first updates until
//    native.sendInitialUpdates().
// open() loads the page afresh (the file's tests share one browser page, as opening one costs most)
// and returns once every relay's first update was delivered and the page has shown itself;
// `pageShown` resolves when it does (with initialUpdates: false, after sendInitialUpdates()).
// Waits are on events (messages, console lines, the page showing itself), never on idle time;
// a deadline only reports what never happens.
// `consoleMessages` and `pageErrors` collect what the page printed and threw; consoleProblems()
// lists the errors and warnings; consoleLine(text) resolves once the page has printed that line. harness.screenshot(page, name) keeps a PNG in the artefacts folder
// (KV_TEST_ARTEFACTS_DIR, else test-artifacts/ in the repository).
//
// Needs /usr/bin/chromium (KV_CHROMIUM overrides) and `npm ci`; never downloads a browser.

import { after, afterEach, before } from "node:test";
import { createServer } from "node:http";
import { mkdtemp, mkdir, readFile, rm } from "node:fs/promises";
import { readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

import { parameterById, sliderRelayIds, toggleRelayIds } from "./parameters.mjs";
import { defaultAnswers, nativeFunctionNames } from "./native-answers.mjs";

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
const webRoot = path.join(repoRoot, "web");
const frameworkRoot = path.join(repoRoot, "node_modules/juce-framework-frontend-mirror");
const chromiumPath = process.env.KV_CHROMIUM || "/usr/bin/chromium";
export const artefactsDir = process.env.KV_TEST_ARTEFACTS_DIR || path.join(repoRoot, "test-artifacts");
// Deadlines for what should never happen (a step that hangs, a page that never shows itself): long,
// so that a busy machine never reaches them.
export const stepTimeoutMs = 20000;
const pageDeadlineMs = 60000;

/** The editor's resource table: request path -> { file, mimeType }. */
export function readResourceTable() {
    const source = readFileSync(path.join(repoRoot, "editor/PluginEditor.cpp"), "utf8");
    const table = new Map();
    const entry = /\{\s*"(\/[^"]*)",\s*KVessikPageData::\w+,\s*KVessikPageData::\w+,\s*"([^"]+)"\s*\}/g;
    for (const [, urlPath, mimeType] of source.matchAll(entry)) {
        const relative = urlPath === "/" ? "index.html" : urlPath.slice(1);
        const file = relative.startsWith("js/juce/")
            ? path.join(frameworkRoot, relative.slice("js/juce/".length))
            : path.join(webRoot, relative);
        table.set(urlPath, { file, mimeType });
    }
    if (table.size === 0)
        throw new Error("no resource table found in editor/PluginEditor.cpp");
    return table;
}

function startServer() {
    const table = readResourceTable();
    const served = [];
    const server = createServer(async (request, response) => {
        const urlPath = new URL(request.url, "http://127.0.0.1").pathname;
        if (urlPath === "/favicon.ico") {
            // The browser asks for it on its own; the page has none.
            response.writeHead(204);
            response.end();
            return;
        }
        const resource = request.method === "GET" ? table.get(urlPath) : undefined;
        let status = 404;
        if (resource) {
            try {
                const body = await readFile(resource.file);
                status = 200;
                response.writeHead(200, { "Content-Type": resource.mimeType, "Cache-Control": "no-store" });
                response.end(body);
            } catch {
                status = 404;
            }
        }
        if (status !== 200) {
            response.writeHead(404, { "Content-Type": "text/plain; charset=utf-8" });
            response.end("not found");
        }
        served.push({ path: urlPath, status });
    });
    return new Promise((resolve, reject) => {
        server.once("error", reject);
        server.listen(0, "127.0.0.1", () => resolve({ server, served, port: server.address().port }));
    });
}

/** The shortest decimal that reads back as the same single-precision float, as a double. */
export function widenFloat(value) {
    const f = Math.fround(value);
    if (!Number.isFinite(f))
        return f;
    for (let digits = 1; digits <= 9; ++digits) {
        const candidate = Number(f.toPrecision(digits));
        if (Math.fround(candidate) === f)
            return candidate;
    }
    return f;
}

/** A plain value as the parameter keeps it: clamped, snapped to its interval, single precision. */
export function legalValue(p, value) {
    const f = Math.fround;
    let v = f(Math.min(p.end, Math.max(p.start, value)));
    if (p.interval > 0)
        v = f(Math.min(p.end, Math.max(p.start, f(p.start + p.interval * Math.floor(f(f(v - p.start) / p.interval) + 0.5)))));
    return v;
}

export class FakeNative {
    constructor(page, { answers = {}, values = {}, initialUpdates = true } = {}) {
        this.page = page;
        this.answers = { ...defaultAnswers(), ...answers };
        this.values = new Map();
        for (const id of [...sliderRelayIds, ...toggleRelayIds]) {
            const p = parameterById.get(id);
            const start = id in values ? values[id] : p.default;
            this.values.set(id, p.kind === "bool" ? Boolean(start) : legalValue(p, start));
        }
        this.log = [];
        this.unknownCalls = [];
        this.failures = [];
        this.answerInitialUpdates = initialUpdates;
        this.heldInitialUpdates = [];
        this.queue = [];
        this.flushing = Promise.resolve();
        this.flushScheduled = false;
        this.pendingCalls = new Set();
        this.receivedMessages = 0;
        this.messageWaiters = [];
        this.closed = false;
        this.heldEchoes = null;
    }

    /** Stops talking to the page (it is about to show another fake side's page). */
    close() {
        this.closed = true;
        this.queue.length = 0;
        for (const wake of this.messageWaiters.splice(0))
            wake();
    }

    // Resolves on the next message from the page (or when the side is closed).
    nextMessage() {
        return new Promise((resolve) => this.messageWaiters.push(resolve));
    }

    /**
     * Holds back the parameters' echoes of the page's own changes (as a slow native side would
     * deliver them late) until releaseEchoes(count) lets the oldest `count` of them (all when
     * omitted) go to the page, in order.
     */
    holdEchoes() {
        this.heldEchoes ??= [];
    }

    releaseEchoes(count = Infinity) {
        const held = this.heldEchoes ?? [];
        const released = held.splice(0, count);
        if (held.length === 0 && count === Infinity)
            this.heldEchoes = null;
        for (const [eventId, payload] of released)
            this.emit(eventId, payload);
        return released.length;
    }

    /** Overrides one native function's answer (a value or (params, native) => value). */
    answer(name, value) {
        this.answers[name] = value;
    }

    // Sends one event to the page. Events are batched into one evaluation per turn, in order.
    emit(eventId, payload) {
        if (this.closed)
            return;
        this.log.push({ dir: "toPage", eventId, payload });
        this.queue.push([eventId, JSON.stringify(payload)]);
        if (!this.flushScheduled) {
            this.flushScheduled = true;
            setImmediate(() => this.flush());
        }
    }

    flush() {
        this.flushScheduled = false;
        const batch = this.queue.splice(0);
        if (batch.length === 0 || this.closed)
            return;
        this.flushing = this.flushing.then(() => this.page.evaluate((items) => {
            for (const [id, json] of items)
                window.__JUCE__.backend.emitByBackend(id, json);
        }, batch)).catch((error) => this.failures.push(String(error)));
    }

    /**
     * Resolves once every event sent so far and every pending native answer reached the page.
     * It returns as soon as that is so; an answer still pending after `waitMs` (say one that never
     * resolves, to keep a call open) is left pending. The default is long, so that a chain of
     * calls on a busy machine is followed to its end.
     */
    async settle(waitMs = 15000) {
        const deadline = Date.now() + waitMs;
        for (let round = 0; round < 20; ++round) {
            await Promise.race([Promise.allSettled([...this.pendingCalls]),
                                new Promise((resolve) => setTimeout(resolve, Math.max(0, deadline - Date.now())))]);
            await new Promise((resolve) => setImmediate(resolve));
            this.flush();
            await this.flushing;
            if (this.queue.length === 0 && (this.pendingCalls.size === 0 || Date.now() >= deadline))
                break;
        }
        // One more page round trip, so the page's own reactions (listeners, microtasks) have run.
        // A reaction may have sent a message (say the next native call of a chain) that has not
        // arrived here yet: then wait for it and settle again.
        if (this.closed)
            return;
        const sent = await this.page.evaluate(() => new Promise((resolve) => setTimeout(() => resolve(window.__kvSentMessages ?? 0), 0)));
        if (sent > this.receivedMessages && Date.now() < deadline) {
            while (sent > this.receivedMessages && Date.now() < deadline && !this.closed)
                await Promise.race([this.nextMessage(), new Promise((resolve) => setTimeout(resolve, Math.max(0, deadline - Date.now())))]);
            await this.settle(Math.max(0, deadline - Date.now()));
        }
    }

    // Called with the string the page passed to window.__JUCE__.postMessage.
    receive(text) {
        if (this.closed)
            return;
        ++this.receivedMessages;
        for (const wake of this.messageWaiters.splice(0))
            wake();
        if (typeof text !== "string") {
            this.failures.push("postMessage carried a " + typeof text);
            return;
        }
        let message;
        try {
            message = JSON.parse(text);
        } catch {
            this.failures.push("postMessage carried no JSON: " + text);
            return;
        }
        const { eventId, payload } = message;
        this.log.push({ dir: "toNative", eventId, payload });

        if (eventId === "__juce__invoke")
            this.invoke(payload);
        else if (eventId.startsWith("__juce__slider"))
            this.sliderEvent(eventId.slice("__juce__slider".length), payload);
        else if (eventId.startsWith("__juce__toggle"))
            this.toggleEvent(eventId.slice("__juce__toggle".length), payload);
    }

    invoke({ name, params, resultId }) {
        let answer = this.answers[name];
        if (!(name in this.answers) || !nativeFunctionNames.includes(name)) {
            this.unknownCalls.push(name);
            answer = null;
        }
        const call = (async () => {
            let result = null;
            try {
                result = typeof answer === "function" ? await answer(params ?? [], this) : answer;
            } catch (error) {
                this.failures.push(`answer of ${name} threw: ${error}`);
            }
            this.emit("__juce__complete", { promiseId: resultId, result: result === undefined ? null : result });
        })();
        this.pendingCalls.add(call);
        call.finally(() => this.pendingCalls.delete(call));
    }

    sliderProperties(id) {
        const p = parameterById.get(id);
        return { start: widenFloat(p.start), end: widenFloat(p.end), skew: widenFloat(p.skew), name: p.name, label: "",
                 numSteps: Math.trunc(Math.fround(Math.fround(p.end - p.start) / Math.fround(p.interval))) + 1,
                 interval: widenFloat(p.interval), parameterIndex: p.index };
    }

    sendInitialUpdate(kind, id) {
        const eventId = (kind === "slider" ? "__juce__slider" : "__juce__toggle") + id;
        const p = parameterById.get(id);
        if (kind === "slider") {
            this.emit(eventId, { eventType: "propertiesChanged", ...this.sliderProperties(id) });
            this.emit(eventId, { eventType: "valueChanged", value: widenFloat(this.values.get(id)) });
        } else {
            this.emit(eventId, { eventType: "propertiesChanged", name: p.name, parameterIndex: p.index });
            this.emit(eventId, { eventType: "valueChanged", value: this.values.get(id) });
        }
    }

    /** Sends the first updates held back by open({ initialUpdates: false }). */
    sendInitialUpdates() {
        this.answerInitialUpdates = true;
        for (const [kind, id] of this.heldInitialUpdates.splice(0))
            this.sendInitialUpdate(kind, id);
    }

    sliderEvent(id, payload) {
        if (!sliderRelayIds.includes(id))
            return; // the editor has no such relay: nobody answers
        if (payload?.eventType === "requestInitialUpdate") {
            if (this.answerInitialUpdates)
                this.sendInitialUpdate("slider", id);
            else
                this.heldInitialUpdates.push(["slider", id]);
        } else if (payload?.eventType === "valueChanged") {
            if (typeof payload.value !== "number" || !Number.isFinite(payload.value))
                return;
            this.changeParameter(id, legalValue(parameterById.get(id), payload.value), true);
        }
    }

    toggleEvent(id, payload) {
        if (!toggleRelayIds.includes(id))
            return;
        if (payload?.eventType === "requestInitialUpdate") {
            if (this.answerInitialUpdates)
                this.sendInitialUpdate("toggle", id);
            else
                this.heldInitialUpdates.push(["toggle", id]);
        } else if (payload?.eventType === "valueChanged") {
            this.changeParameter(id, Boolean(payload.value), true);
        }
    }

    // The parameter takes the value; its attachment tells the page when it changed.
    changeParameter(id, value, fromPage = false) {
        if (this.values.get(id) === value)
            return;
        this.values.set(id, value);
        const isToggle = toggleRelayIds.includes(id);
        const echo = [(isToggle ? "__juce__toggle" : "__juce__slider") + id,
                      { eventType: "valueChanged", value: isToggle ? value : widenFloat(value) }];
        if (this.heldEchoes && fromPage) {
            this.heldEchoes.push(echo);
            return;
        }
        this.emit(...echo);
    }

    /** A change from the host or automation (plain value, or a boolean for a toggle). */
    setValue(id, value) {
        const p = parameterById.get(id);
        this.changeParameter(id, p.kind === "bool" ? Boolean(value) : legalValue(p, value));
    }

    /** The editor's held-note push, as it evaluates it. */
    pushHeldNotes(notes, frequencies) {
        const script = "if(window.updateHeldNotes) window.updateHeldNotes([" + notes.join(",") + "],["
                       + frequencies.map((f) => f.toFixed(4)).join(",") + "]);";
        return this.page.evaluate(script);
    }

    /** Events the page sent with this id, as payloads. */
    events(eventId) {
        return this.log.filter((e) => e.dir === "toNative" && e.eventId === eventId).map((e) => e.payload);
    }

    /** Events the page sent to a slider or toggle relay. */
    relayEvents(id) {
        return this.events((toggleRelayIds.includes(id) ? "__juce__toggle" : "__juce__slider") + id);
    }

    /** The page's calls of one native function (or of all), as { name, params, resultId }. */
    invokes(name) {
        return this.events("__juce__invoke").filter((p) => name === undefined || p.name === name);
    }

    clearLog() {
        this.log.length = 0;
    }
}

/**
 * Starts a server and a browser before the file's tests and stops them after. The file's tests
 * share one browser page: each open() loads the editor page afresh in it, for a new fake side, as
 * the editor does on every opening (starting a browser page is what costs most on a busy machine).
 */
export function usePageHarness({ viewport = { width: 1200, height: 800 }, holdTimersFrom = 0 } = {}) {
    const state = { server: null, served: [], port: 0, browser: null, profileDir: null, context: null, page: null,
                    generation: 0, current: null };

    before(async () => {
        ({ server: state.server, served: state.served, port: state.port } = await startServer());
        state.profileDir = await mkdtemp(path.join(tmpdir(), "kv-page-test-"));
        const home = path.join(state.profileDir, "home");
        await mkdir(home);
        // The browser gets its own HOME and no display: headless needs neither.
        const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"),
                      XDG_CACHE_HOME: path.join(home, ".cache"), TMPDIR: state.profileDir };
        delete env.DISPLAY;
        delete env.WAYLAND_DISPLAY;
        state.browser = await chromium.launch({
            executablePath: chromiumPath,
            headless: true,
            args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync", "--no-first-run", "--font-render-hinting=none"],
            env,
            timeout: 120000,
        });
    }, { timeout: 180000 });

    afterEach(() => {
        state.current?.native.close();
    });

    after(async () => {
        if (state.browser)
            await state.browser.close().catch((error) => console.error("browser close failed:", error.message));
        if (state.server)
            await new Promise((resolve) => { state.server.closeAllConnections(); state.server.close(() => resolve()); });
        if (state.profileDir)
            await rm(state.profileDir, { recursive: true, force: true });
    }, { timeout: 60000 });

    // The shared page. Messages, console lines and errors go to the current opening only: each
    // load carries its generation in its address, and a previous load's stragglers are dropped.
    async function sharedPage() {
        if (state.page)
            return state.page;
        state.context = await state.browser.newContext({ viewport });
        state.context.setDefaultTimeout(stepTimeoutMs);
        const page = await state.context.newPage();
        page.on("pageerror", (error) => state.current?.pageErrors.push(String(error)));
        page.on("console", (message) => state.current?.consoleMessages.push({ type: message.type(), text: message.text() }));
        await page.exposeFunction("__testNative", (generation, text) => {
            if (generation === state.generation)
                state.current?.native.receive(text);
        });
        await page.exposeFunction("__testPageShown", (generation) => {
            if (generation === state.generation)
                state.current?.shown();
        });
        const initialisationData = {
            __juce__platform: ["linux"],
            __juce__functions: nativeFunctionNames,
            __juce__registeredGlobalEventIds: [],
            __juce__sliders: sliderRelayIds,
            __juce__toggles: toggleRelayIds,
            __juce__comboBoxes: [],
        };
        if (holdTimersFrom > 0) {
            // The page's timers of `holdTimersFrom` ms or more (say a give-up after a few seconds)
            // fire only when the test calls window.__runHeldTimers(): what they do then does not
            // depend on how fast the machine is.
            await page.addInitScript((from) => {
                const held = [];
                const setTimer = window.setTimeout.bind(window);
                window.setTimeout = (callback, delay = 0, ...args) => {
                    if (!(delay >= from))
                        return setTimer(callback, delay, ...args);
                    held.push(() => callback(...args));
                    return -held.length;
                };
                const clearTimer = window.clearTimeout.bind(window);
                window.clearTimeout = (id) => {
                    if (id < 0 && held[-id - 1])
                        held[-id - 1] = null;
                    else
                        clearTimer(id);
                };
                window.__runHeldTimers = () => held.splice(0).forEach((run) => run?.());
            }, holdTimersFrom);
        }
        await page.addInitScript((data) => {
            if (location.protocol !== "http:")
                return;
            const generation = Number(new URLSearchParams(location.search).get("load")) || 0;
            window.__kvSentMessages = 0;
            // Counts the clicks the page has dispatched (see the click wrapper in sharedPage).
            window.__kvClicks = 0;
            window.addEventListener("click", () => { ++window.__kvClicks; }, true);
            window.__JUCE__ = { postMessage: (text) => { ++window.__kvSentMessages; window.__testNative(generation, text); },
                                initialisationData: data };
            // Tells the test when the page has shown itself (its body loses the class page-loading).
            document.addEventListener("DOMContentLoaded", () => {
                const body = document.body;
                const shown = () => !body.classList.contains("page-loading");
                if (shown()) {
                    window.__testPageShown(generation);
                    return;
                }
                const observer = new MutationObserver(() => {
                    if (shown()) {
                        observer.disconnect();
                        window.__testPageShown(generation);
                    }
                });
                observer.observe(body, { attributes: true, attributeFilter: ["class"] });
            });
        }, initialisationData);
        // Chromium can answer a click before the page has run its click handlers, so settling
        // right after it may find nothing sent yet and return before the click's chain of calls.
        // A click here returns once the page has dispatched it (a disabled control gets none).
        const click = page.click.bind(page);
        page.click = async (selector, options) => {
            const seen = await page.evaluate((css) => {
                let target = null;
                try {
                    target = document.querySelector(css);
                } catch {
                    // a selector only the test tool reads
                }
                return target?.matches(":disabled") ? null : window.__kvClicks ?? 0;
            }, selector);
            await click(selector, options);
            if (seen !== null)
                await page.waitForFunction((count) => (window.__kvClicks ?? 0) > count, seen);
        };
        state.page = page;
        return page;
    }

    // Resolves when `promise` does, or fails with `message` after `ms` (a deadline for "never happens").
    function withDeadline(promise, ms, message) {
        let timer;
        const deadline = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(message())), ms); });
        return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
    }

    return {
        /** Requests the server answered, in order: { path, status }. */
        get served() { return state.served; },

        /** Loads the page afresh against a new fake side; see the file's head for the options. */
        async open(options = {}) {
            const page = await sharedPage();
            state.current?.native.close();
            // Whatever the previous load still had in flight arrives before the blank page has loaded.
            await page.goto("about:blank");
            const native = new FakeNative(page, options);
            const consoleMessages = [];
            const pageErrors = [];
            let shown;
            const pageShown = new Promise((resolve) => { shown = resolve; });
            const generation = ++state.generation;
            state.current = { native, consoleMessages, pageErrors, shown };

            await page.goto(`http://127.0.0.1:${state.port}/?load=${generation}`, { waitUntil: "load" });
            const relayCount = sliderRelayIds.length + toggleRelayIds.length;
            const asked = () => native.log.filter((e) => e.dir === "toNative" && e.payload?.eventType === "requestInitialUpdate").length;
            await withDeadline((async () => {
                while (asked() < relayCount)
                    await native.nextMessage();
            })(), pageDeadlineMs, () => {
                const failed = state.served.filter((s) => s.status !== 200).map((s) => s.path);
                return "the page did not ask for every relay's first update\n"
                       + `page errors: ${JSON.stringify(pageErrors)}\n`
                       + `console: ${JSON.stringify(consoleMessages)}\nnot found: ${JSON.stringify(failed)}`;
            });
            await native.settle();
            if (native.answerInitialUpdates)
                await withDeadline(pageShown, pageDeadlineMs, () => "the page never showed itself\n"
                                   + `page errors: ${JSON.stringify(pageErrors)}\nconsole: ${JSON.stringify(consoleMessages)}`);

            return {
                page, native, consoleMessages, pageErrors, pageShown,
                consoleProblems: () => consoleMessages.filter((m) => m.type === "error" || m.type === "warning")
                                                      .map((m) => `${m.type}: ${m.text}`),
                /** Resolves when the page has printed a console line with exactly this text. */
                consoleLine: async (text) => {
                    while (!consoleMessages.some((m) => m.text === text))
                        await page.waitForEvent("console", { timeout: pageDeadlineMs });
                },
            };
        },

        /** Keeps a screenshot of the page (or of one element) as a test artefact. */
        async screenshot(pageOrLocator, name) {
            await mkdir(artefactsDir, { recursive: true });
            const file = path.join(artefactsDir, name);
            await pageOrLocator.screenshot({ path: file });
            return file;
        },
    };
}
