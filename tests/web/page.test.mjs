// The editor page in headless Chromium, against a stand-in for the native side.
//
// A local HTTP server serves web/ with the framework's two scripts at /js/juce/ (unchanged from
// node_modules), the way the plug-in's resource provider does. The stand-in speaks the bridge's
// wire protocol: the page's postMessage strings arrive here, and answers go back through
// window.__JUCE__.backend.emitByBackend(eventId, jsonText), the same call the editor evaluates.
//
// Run: node --test tests/web/   (needs /usr/bin/chromium and `npm ci`; never downloads a browser)
// KV_CHROMIUM overrides the browser; KV_TEST_ARTEFACTS_DIR, when set, receives a screenshot.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdtemp, mkdir, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const webRoot = path.join(repoRoot, "web");
const frameworkRoot = path.join(repoRoot, "node_modules/juce-framework-frontend-mirror");
const chromiumPath = process.env.KV_CHROMIUM || "/usr/bin/chromium";
const artefactsDir = process.env.KV_TEST_ARTEFACTS_DIR || "";

const stepTimeoutMs = 5000;

// What the stand-in tells the page at start-up and answers.
const initialisationData = {
    __juce__platform: ["linux"],
    __juce__functions: ["getCurrentPreset"],
    __juce__registeredGlobalEventIds: [],
    __juce__sliders: ["filtACutoff"],
    __juce__toggles: ["delaySync"],
    __juce__comboBoxes: [],
};
const cutoffProperties = { start: 20, end: 20000, skew: 0.25, name: "Filter A Cutoff", label: "Hz",
                           numSteps: 0, interval: 0, parameterIndex: 7 };
const cutoffValue = 1234.5;
const presetAnswer = { name: "Glass Harp", index: 3, modified: false };

const mimeTypes = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".mjs": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".json": "application/json",
    ".svg": "image/svg+xml",
    ".png": "image/png",
};

// Maps a URL path to a file: /js/juce/<name> comes from the framework package (only its two
// scripts), everything else from web/. Paths that leave their folder are refused.
function fileForUrlPath(urlPath) {
    let decoded;
    try {
        decoded = decodeURIComponent(urlPath);
    } catch {
        return null;
    }
    if (decoded.includes("\0"))
        return null;
    if (decoded === "/")
        decoded = "/index.html";

    if (decoded.startsWith("/js/juce/")) {
        const name = decoded.slice("/js/juce/".length);
        return ["index.js", "check_native_interop.js"].includes(name) ? path.join(frameworkRoot, name) : null;
    }

    const file = path.resolve(webRoot, "." + decoded);
    return file.startsWith(webRoot + path.sep) ? file : null;
}

function startServer() {
    const served = [];
    const server = createServer(async (request, response) => {
        const urlPath = new URL(request.url, "http://127.0.0.1").pathname;
        if (urlPath === "/favicon.ico") {
            // The browser asks for it on its own; the page has none.
            response.writeHead(204);
            response.end();
            return;
        }
        const file = fileForUrlPath(urlPath);
        let status = 404;
        try {
            if (request.method === "GET" && file && mimeTypes[path.extname(file)]) {
                const body = await readFile(file);
                status = 200;
                response.writeHead(200, { "Content-Type": mimeTypes[path.extname(file)], "Cache-Control": "no-store" });
                response.end(body);
            }
        } catch {
            status = 404;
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

function stopServer(server) {
    return new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
    });
}

// The native side as seen by the page: records every message and answers like the editor does.
class FakeNative {
    constructor() {
        this.messages = [];
        this.page = null;
        this.pending = [];
    }

    emit(eventId, payload) {
        const sent = this.page.evaluate(([id, json]) => window.__JUCE__.backend.emitByBackend(id, json),
                                        [eventId, JSON.stringify(payload)]);
        this.pending.push(sent.catch(() => {}));
        return sent;
    }

    // Called with the string the page passed to window.__JUCE__.postMessage.
    receive(text) {
        assert.equal(typeof text, "string", "postMessage always carries a string");
        const { eventId, payload } = JSON.parse(text);
        this.messages.push({ eventId, payload });

        if (eventId === "__juce__invoke") {
            const result = payload.name === "getCurrentPreset" ? presetAnswer : null;
            this.emit("__juce__complete", { promiseId: payload.resultId, result });
        } else if (eventId === "__juce__sliderfiltACutoff" && payload.eventType === "requestInitialUpdate") {
            this.emit(eventId, { eventType: "propertiesChanged", ...cutoffProperties });
            this.emit(eventId, { eventType: "valueChanged", value: cutoffValue });
        } else if (eventId === "__juce__toggledelaySync" && payload.eventType === "requestInitialUpdate") {
            this.emit(eventId, { eventType: "propertiesChanged", name: "Delay Sync", parameterIndex: 40 });
            this.emit(eventId, { eventType: "valueChanged", value: true });
        }
    }

    eventsWithId(eventId) {
        return this.messages.filter((m) => m.eventId === eventId).map((m) => m.payload);
    }
}

describe("editor page in headless Chromium", () => {
    let server, served, port, profileDir, context, page;
    const native = new FakeNative();
    const pageErrors = [];
    const consoleErrors = [];

    before(async () => {
        ({ server, served, port } = await startServer());
        profileDir = await mkdtemp(path.join(tmpdir(), "kv-page-test-"));
        const home = path.join(profileDir, "home");
        await mkdir(home);

        // The browser gets its own HOME and no display: headless needs neither, and nothing of the
        // machine's user leaks in or out.
        const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"),
                      XDG_CACHE_HOME: path.join(home, ".cache") };
        delete env.DISPLAY;
        delete env.WAYLAND_DISPLAY;

        context = await chromium.launchPersistentContext(path.join(profileDir, "profile"), {
            executablePath: chromiumPath,
            headless: true,
            args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync", "--no-first-run"],
            env,
            timeout: 20000,
            viewport: { width: 1200, height: 800 },
        });
        context.setDefaultTimeout(stepTimeoutMs);
        page = context.pages()[0] ?? await context.newPage();
        native.page = page;

        page.on("pageerror", (error) => pageErrors.push(String(error)));
        page.on("console", (message) => {
            if (message.type() === "error" || message.type() === "warning")
                consoleErrors.push(message.type() + ": " + message.text());
        });

        await page.exposeFunction("__testNative", (text) => native.receive(text));
        await page.addInitScript((data) => {
            window.__JUCE__ = { postMessage: (text) => window.__testNative(text), initialisationData: data };
        }, initialisationData);

        await page.goto(`http://127.0.0.1:${port}/`, { waitUntil: "load", timeout: stepTimeoutMs });
        // Start-up is done once the page has reported its relay value and the native call's answer.
        try {
            await page.waitForFunction(() => document.querySelectorAll("#status li").length >= 3);
        } catch (error) {
            const failed = served.filter((s) => s.status !== 200).map((s) => s.path);
            throw new Error(`the page did not finish starting: ${error.message}\n` +
                            `page errors: ${JSON.stringify(pageErrors)}\nconsole: ${JSON.stringify(consoleErrors)}\n` +
                            `not found: ${JSON.stringify(failed)}\nmessages: ${JSON.stringify(native.messages)}`);
        }
    }, { timeout: 60000 });

    after(async () => {
        if (page && artefactsDir) {
            try {
                await mkdir(artefactsDir, { recursive: true });
                await page.screenshot({ path: path.join(artefactsDir, "editor-page-chromium.png"), timeout: stepTimeoutMs });
            } catch (error) {
                console.error("screenshot failed:", error.message);
            }
        }
        await Promise.allSettled(native.pending);
        if (context)
            await context.close().catch((error) => console.error("browser close failed:", error.message));
        if (server)
            await stopServer(server);
        if (profileDir)
            await rm(profileDir, { recursive: true, force: true });
    }, { timeout: 30000 });

    test("the page and the framework module load without errors", async () => {
        assert.deepEqual(pageErrors, []);
        assert.deepEqual(consoleErrors, []);
        for (const file of ["/", "/js/juce/index.js", "/js/juce/check_native_interop.js"])
            assert.ok(served.some((s) => s.path === file && s.status === 200), `${file} was served`);
        assert.deepEqual(served.filter((s) => s.status !== 200), [], "no request failed");

        const status = await page.locator("#status li").allTextContents();
        assert.equal(status[0], "Framework module loaded");
        assert.deepEqual(native.eventsWithId("pageStatus")[0], { area: "module", text: "Framework module loaded" });
    });

    test("relays ask for their initial update and the page shows the native slider value", async () => {
        assert.deepEqual(native.eventsWithId("__juce__sliderfiltACutoff"), [{ eventType: "requestInitialUpdate" }]);
        assert.deepEqual(native.eventsWithId("__juce__toggledelaySync"), [{ eventType: "requestInitialUpdate" }]);

        const text = `Filter A cutoff relay: ${cutoffValue} Hz`;
        assert.ok((await page.locator("#status li").allTextContents()).includes(text));
        assert.ok(native.eventsWithId("pageStatus").some((p) => p.area === "relay" && p.text === text));

        // The framework kept what the native side sent.
        const state = await page.evaluate(async () => {
            const Juce = await import("/js/juce/index.js");
            const cutoff = Juce.getSliderState("filtACutoff");
            return { value: cutoff.getScaledValue(), properties: cutoff.properties,
                     toggle: Juce.getToggleState("delaySync").getValue() };
        });
        assert.deepEqual(state, { value: cutoffValue, properties: cutoffProperties, toggle: true });
    });

    test("a native call resolves with the native side's answer", async () => {
        assert.deepEqual(native.eventsWithId("__juce__invoke"),
                         [{ name: "getCurrentPreset", params: [], resultId: 0 }]);

        const text = "Native call answered: " + JSON.stringify(presetAnswer);
        assert.ok((await page.locator("#status li").allTextContents()).includes(text));
        assert.ok(native.eventsWithId("pageStatus").some((p) => p.area === "native" && p.text === text));
    });

    test("held notes sent by the native side are shown, and cleared", async () => {
        const held = page.locator("#held");
        assert.equal(await held.textContent(), "none");

        // The statement the editor evaluates for the held notes.
        await page.evaluate("if(window.updateHeldNotes) window.updateHeldNotes([60,64,67],[261.6256,329.6276,391.9954]);");
        assert.equal(await held.textContent(), "60 (261.63 Hz), 64 (329.63 Hz), 67 (392.00 Hz)");

        await page.evaluate("if(window.updateHeldNotes) window.updateHeldNotes([],[]);");
        assert.equal(await held.textContent(), "none");
    });
});
