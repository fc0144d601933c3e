import { ESLint } from "eslint";
import { describe, expect, it } from "vitest";

// The page's own ESLint setup, as `npm run lint` runs it from this folder.
const eslint = new ESLint();

/** The messages of hvn/feature-imports for `code` as the file at `path`. */
async function refusals(path: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(`${code}\nexport {};\n`, { filePath: path });
  return (result?.messages ?? []).filter((m) => m.ruleId === "hvn/feature-imports").map((m) => m.message);
}

/** No message when `refused` is null, else one that holds it. */
function expectRefused(messages: string[], refused: string | null) {
  if (refused === null) expect(messages).toEqual([]);
  else expect(messages).toEqual([expect.stringContaining(refused)]);
}

describe("the layers of the page", () => {
  it.each<[string, string, string, string | null]>([
    ["a helper importing a feature", "src/lib/errors.ts", "@/features/pedal", 'lib/ can\'t import "@/features/pedal"'],
    ["a helper importing the UI kit", "src/lib/utils.ts", "@/components/ui/button", 'lib/ can\'t import "@/components/ui/button"'],
    ["a helper importing up by a relative path", "src/lib/shell/index.ts", "../../features/pedal", 'lib/ can\'t import "../../features/pedal"'],
    ["a helper importing a helper", "src/lib/save-file.ts", "@/lib/shell", null],
    ["the UI kit importing a feature", "src/components/ui/button.tsx", "@/features/theme", 'components/ui/ can\'t import "@/features/theme"'],
    ["the UI kit importing the frame", "src/components/ui/sidebar.tsx", "@/frame/layout-context", 'components/ui/ can\'t import'],
    ["the UI kit importing itself and the helpers", "src/components/ui/sidebar.tsx", "@/components/ui/button", null],
    ["the UI kit importing a helper", "src/components/ui/button.tsx", "@/lib/utils", null],
    ["a feature importing the UI kit", "src/features/shares/share-dialogs.tsx", "@/components/ui/button", null],
    ["a feature importing the frame", "src/features/telemetry/provider.tsx", "@/frame/layout-context", "doesn't import the frame"],
    ["the frame importing a feature", "src/frame/dashboard-layout.tsx", "@/features/update", null],
    ["the frame importing a view", "src/frame/dashboard-layout.tsx", "@/views/start/start-screen", 'frame/ can\'t import "@/views/start/start-screen"'],
    ["a view importing the frame", "src/views/start/start-screen.tsx", "@/frame/theme-toggle", null],
    ["a view importing the router", "src/views/start/start-screen.tsx", "@/router", 'views/ can\'t import "@/router"'],
    ["the router importing views and the frame", "src/router.tsx", "@/views/start/start-screen", null],
    ["a test importing the router", "tests/frame/x.test.tsx", "@/router", null],
  ])("%s", async (_name, path, source, refused) => {
    const messages = await refusals(path, `import * as f from "${source}";\nvoid f;`);
    expectRefused(messages, refused);
  });

  it("gives every folder of src/ its place", async () => {
    const folders = new Set(Object.keys(import.meta.glob("/src/**/*.{ts,tsx}")).map((file) => file.split("/").slice(2, -1).join("/")));
    expect(folders.size).toBeGreaterThan(10);
    for (const folder of folders) {
      const messages = await refusals(`src/${folder === "" ? "" : `${folder}/`}x.ts`, 'import * as f from "@/lib/utils";\nvoid f;');
      expect(messages.filter((m) => m.includes("has no place")), folder).toEqual([]);
    }
    expect(await refusals("src/hooks/use-x.ts", 'import * as f from "@/lib/utils";\nvoid f;')).toEqual([
      expect.stringContaining('"src/hooks" has no place in LAYERS'),
    ]);
  });
});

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
    expectRefused(messages, refused);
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
    expectRefused(messages, refused);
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
