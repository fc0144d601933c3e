import { ESLint } from "eslint";
import { describe, expect, it } from "vitest";

// The page's own ESLint setup, as `npm run lint` runs it from this folder.
const eslint = new ESLint();

/** The messages of hvn/feature-imports for `code` as the file at `path`. */
async function refusals(path: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(`${code}\nexport {};\n`, { filePath: path });
  return (result?.messages ?? []).filter((m) => m.ruleId === "hvn/feature-imports").map((m) => m.message);
}

describe("the order between features", () => {
  it.each<[string, string, string, string | null]>([
    ["a model importing a provider above it", "src/features/brake/brake-model.ts", "telemetry", '"brake" can\'t import "telemetry"'],
    ["the pedal's records importing anything", "src/features/pedal/types.ts", "brake", '"pedal" can\'t import "brake"'],
    ["the flasher importing telemetry", "src/features/firmware/flash-run.ts", "telemetry", '"firmware" can\'t import "telemetry"'],
    ["the telemetry provider importing the brake model", "src/features/telemetry/engine.ts", "brake", null],
    ["the brake force provider importing telemetry", "src/features/brake-force/brake-force-provider.tsx", "telemetry", null],
    ["a view importing any feature", "src/views/start/start-screen.tsx", "wizard", null],
    ["a test importing any feature", "tests/lib/anything.test.ts", "wizard", null],
  ])("%s", async (_name, path, feature, refused) => {
    const messages = await refusals(path, `import * as f from "@/features/${feature}";\nvoid f;`);
    if (refused === null) expect(messages).toEqual([]);
    else expect(messages).toEqual([expect.stringContaining(refused)]);
  });

  it.each<[string, string, string, string | null]>([
    ["a deep import into another feature", "src/views/start/start-screen.tsx", "@/features/telemetry/engine", 'through "@/features/telemetry"'],
    ["a relative deep import", "src/features/wizard/wizard-logic.ts", "../brake/brake-model", 'through "@/features/brake"'],
    ["a deep import from a test", "tests/features/wizard/x.test.ts", "@/features/pedal/firmware", 'through "@/features/pedal"'],
    ["a feature's own module", "src/features/telemetry/engine.ts", "@/features/telemetry/store", null],
    ["a feature importing a view", "src/features/calibration/capture.ts", "@/views/calibration-curves/apply-bar", "doesn't import a view"],
    ["a dynamic import against the order", "src/features/curves/curve-math.ts", "@/features/shares", '"curves" can\'t import "shares"'],
  ])("%s", async (_name, path, source, refused) => {
    const code = source === "@/features/shares" ? `void import("${source}");` : `import * as f from "${source}";\nvoid f;`;
    const messages = await refusals(path, code);
    if (refused === null) expect(messages).toEqual([]);
    else expect(messages).toEqual([expect.stringContaining(refused)]);
  });

  it("gives every feature folder its place in the order", async () => {
    const features = Object.keys(import.meta.glob("/src/features/*/index.ts")).map((index) => index.split("/")[3] ?? "");
    expect(features.length).toBeGreaterThan(10);
    for (const name of features) {
      const other = name === "wizard" ? "pedal" : "wizard";
      const messages = await refusals(`src/features/${name}/index.ts`, `import * as f from "@/features/${other}";\nvoid f;`);
      expect(messages.filter((m) => m.includes("has no place")), name).toEqual([]);
    }
    expect(await refusals("src/features/new-feature/index.ts", 'import * as f from "@/features/pedal";\nvoid f;')).toEqual([
      expect.stringContaining('The feature "new-feature" has no place in FEATURE_ORDER'),
    ]);
  });
});
