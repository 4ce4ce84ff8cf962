// The fake native side stays in step with the plug-in: its parameter table against the layout in
// plugin/ParameterLayout.cpp, its relay lists against the editor's.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";

import { repoRoot } from "./harness/page-harness.mjs";
import { parameters, sliderRelayIds, toggleRelayIds } from "./harness/parameters.mjs";

const number = (text) => Number(text.replace(/f$/, ""));

test("the fake side's parameters have the plug-in's ids, kinds, ranges and defaults", () => {
    const source = readFileSync(path.join(repoRoot, "plugin/ParameterLayout.cpp"), "utf8");
    const call = /add(Float|Int|Choice|Bool)\s*\(list,\s*(?:"(\w+)"|(\w+) \+ "(\w+)"),\s*[^,]+,\s*([^;]*)\);/g;
    const groups = { prefix: /^(oscA|oscB|filtA|filtB)$/, id: /^(lfo\d|modSlot\d+)$/ };
    let checked = 0;
    for (const [, kind, plainId, groupVar, suffix, rest] of source.matchAll(call)) {
        const matches = plainId ? parameters.filter((p) => p.id === plainId)
                                : parameters.filter((p) => p.id.endsWith(suffix) && groups[groupVar]?.test(p.id.slice(0, -suffix.length)));
        assert.ok(matches.length > 0, `no parameter for ${plainId ?? groupVar + " + " + suffix}`);
        const args = rest.split(",").map((a) => a.trim());
        for (const p of matches) {
            assert.equal(p.kind, kind.toLowerCase(), p.id);
            if (kind === "Float") {
                const [start, end, interval, skew, def] = args.map(number);
                assert.deepEqual([p.start, p.end, p.interval, p.skew], [start, end, interval, skew], p.id);
                if (!Number.isNaN(def))
                    assert.equal(p.default, def, p.id);
            } else if (kind === "Int") {
                assert.deepEqual([p.start, p.end, p.default], args.map(number), p.id);
            } else if (kind === "Choice") {
                const def = number(args.at(-1));
                assert.equal(p.default, def, p.id);
                const listed = /^\{(.*)\}$/.exec(args.slice(0, -1).join(",").trim());
                if (listed)
                    assert.deepEqual(p.choices, [...listed[1].matchAll(/"([^"]*)"/g)].map((m) => m[1]), p.id);
            } else {
                assert.equal(p.default, args[0] === "true", p.id);
            }
            ++checked;
        }
    }
    assert.equal(checked, parameters.length, "every parameter was compared");
});

test("the fake side offers the editor's relays", () => {
    const source = readFileSync(path.join(repoRoot, "editor/PluginEditor.cpp"), "utf8");
    assert.match(source, /"reverbBypass", "delayBypass", "chorusBypass", "distBypass", "eqBypass"/);
    const bools = parameters.filter((p) => p.kind === "bool").map((p) => p.id);
    assert.deepEqual([...toggleRelayIds].sort(), [...bools].sort());
    const others = parameters.filter((p) => p.kind !== "bool" && p.id !== "stereoWidth").map((p) => p.id);
    assert.deepEqual([...sliderRelayIds].sort(), [...others].sort());
});
