// The page shows itself only once its first state is in, in headless Chromium against the fake
// native side. The page's long timers (its give-up) are held until the test lets them run, so what
// is seen does not depend on the machine's speed. Harness: harness/page-harness.mjs.
import { test } from "node:test";
import assert from "node:assert/strict";

import { usePageHarness } from "./harness/page-harness.mjs";

const harness = usePageHarness({ holdTimersFrom: 1000 });

test("the page shows itself once the relays, the current preset and the pictures are in, never its skeleton", async () => {
    const shownNow = (page) => page.evaluate(() => ({
        loading: document.body.classList.contains("page-loading"),
        header: getComputedStyle(document.querySelector(".header-bar")).visibility,
        panel: getComputedStyle(document.getElementById("synth-tab")).visibility,
        footer: getComputedStyle(document.querySelector(".footer-bar")).visibility,
        background: getComputedStyle(document.body).backgroundColor,
        preset: document.getElementById("preset-current-name").textContent,
    }));
    const { page, native, pageShown } = await harness.open({ initialUpdates: false, answers: { getCurrentPreset: "Glass Harp" } });
    // The preset's name is read after the list: wait for it (the relays still hold their updates).
    await page.waitForFunction(() => document.getElementById("preset-current-name").textContent === "Glass Harp");
    assert.deepEqual(await shownNow(page), { loading: true, header: "hidden", panel: "hidden", footer: "hidden",
                                             background: "rgb(245, 230, 211)", preset: "Glass Harp" },
                     "hidden while the relays have not reported, over the page's own background");
    native.sendInitialUpdates();
    await pageShown;
    const shown = await shownNow(page);
    assert.deepEqual(shown, { loading: false, header: "visible", panel: "visible", footer: "visible",
                              background: "rgb(245, 230, 211)", preset: "Glass Harp" });
    assert.equal(await page.textContent("#val-oscALevel"), "80%", "the knobs show their parameters");
    assert.ok(await page.evaluate(() => window._wtSelectors.every((s) => s.display.samples.length > 0)), "the pictures are drawn");

    // A native side that never answers the preset's name: the page waits, then gives up waiting
    // and shows itself with what it has.
    const stuck = await harness.open({ initialUpdates: false, answers: { getCurrentPreset: () => new Promise(() => {}) } });
    stuck.native.sendInitialUpdates();
    await stuck.native.settle(200);
    assert.equal((await shownNow(stuck.page)).loading, true, "still waiting for the preset's name");
    await stuck.page.evaluate(() => window.__runHeldTimers());
    await stuck.pageShown;
    assert.deepEqual(await shownNow(stuck.page), { loading: false, header: "visible", panel: "visible", footer: "visible",
                                                   background: "rgb(245, 230, 211)", preset: "— Init —" });
});
