// @ts-check
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";
import path from "node:path";

const SRC = path.join(import.meta.dirname, "src");

/**
 * The features from the bottom up. A feature imports only features before it in this list, so
 * their imports can never run in a circle: the pedal's shared records and rules first, then the
 * plain models over them, the server clients, the telemetry provider, and last the features that
 * combine them on screen. A new feature takes its place here.
 */
const FEATURE_ORDER = [
  "pedal",
  "theme",
  "dialog-turns",
  "brake",
  "curves",
  "profiles",
  "shares",
  "configurator",
  "mechanism",
  "stats",
  "usb-access",
  "firmware",
  "telemetry",
  "diagnostics",
  "brake-force",
  "calibration",
  "update",
  "notices",
  "wizard",
];

/**
 * The page's layers from the bottom up: the helpers that know no domain, the UI kit over them,
 * the features (in FEATURE_ORDER among themselves), the dashboard's frame, the views it shows,
 * and last the files at the top of src/ (main, app, router) that put them all together. A file
 * imports only its own layer and those before it. A new folder of src/ takes its place here.
 */
const LAYERS = ["lib", "components/ui", "features", "frame", "views", "(top)"];

/** The layer of a path inside src/ (split at its separators), or null when it has none. */
function layerOf(/** @type {string[]} */ parts) {
  if (parts.length === 1) return "(top)";
  if (parts[0] === "components") return parts[1] === "ui" && parts.length > 2 ? "components/ui" : null;
  const layer = parts[0] ?? "";
  return LAYERS.includes(layer) && layer !== "(top)" ? layer : null;
}

/**
 * Imports point one way, held for every file of src/ by LAYERS. A feature is reached through its
 * index.ts only: `@/features/<name>/<module>` (or a relative path into another feature) is
 * refused everywhere except inside that feature's own folder. Between features the imports
 * follow FEATURE_ORDER.
 */
/** @type {import("eslint").Rule.RuleModule} */
const featureImports = {
  meta: {
    type: "problem",
    schema: [],
    messages: {
      deep: 'Import "{{source}}" through "@/features/{{feature}}", the feature\'s index.ts.',
      upward:
        '"{{own}}" can\'t import "{{feature}}": features import only the ones before them in FEATURE_ORDER (web/eslint.config.js), and "{{feature}}" comes after "{{own}}".',
      unordered: 'The feature "{{feature}}" has no place in FEATURE_ORDER (web/eslint.config.js): add it there.',
      view: 'A feature doesn\'t import a view ("{{source}}"): move what both need into a feature.',
      frame: 'A feature doesn\'t import the frame ("{{source}}"): the frame shows features, so what both need belongs in a feature.',
      layer:
        '{{own}} can\'t import "{{source}}" ({{target}}): the page imports one way, lib → components/ui → features → frame → views (LAYERS in web/eslint.config.js).',
      unplaced: '"src/{{folder}}" has no place in LAYERS (web/eslint.config.js): put the file in a layer, or give its folder a place there.',
    },
  },
  create(context) {
    const inSrc = !path.relative(SRC, context.filename).startsWith("..");
    const own = path.relative(SRC, context.filename).split(path.sep);
    const ownLayer = inSrc ? layerOf(own) : null;
    const ownFeature = ownLayer === "features" ? own[1] : null;
    /** @param {{ source?: import("estree").Node | null }} node */
    const check = (node) => {
      const literal = node.source;
      if (!literal || literal.type !== "Literal" || typeof literal.value !== "string") return;
      const source = literal.value;
      let target;
      if (source.startsWith("@/")) target = source.slice(2);
      else if (source.startsWith(".")) target = path.relative(SRC, path.resolve(path.dirname(context.filename), source));
      else return;
      const parts = target.split(/[\\/]/);
      const targetLayer = target.startsWith("..") ? null : layerOf(parts);
      if (ownLayer !== null && targetLayer !== null && LAYERS.indexOf(targetLayer) > LAYERS.indexOf(ownLayer)) {
        if (ownLayer === "features" && (targetLayer === "views" || targetLayer === "frame")) {
          context.report({ node: literal, messageId: targetLayer === "views" ? "view" : "frame", data: { source } });
        } else {
          const ownName = ownLayer === "(top)" ? "src/" : `${ownLayer}/`;
          const targetName = targetLayer === "(top)" ? "the top of src/" : `${targetLayer}/`;
          context.report({ node: literal, messageId: "layer", data: { own: ownName, source, target: targetName } });
        }
        return;
      }
      if (parts[0] !== "features" || parts.length < 2 || parts[1] === ownFeature) return;
      const feature = parts[1];
      if (parts.length >= 3) {
        context.report({ node: literal, messageId: "deep", data: { source, feature } });
        return;
      }
      if (ownFeature === null || ownFeature === undefined) return;
      const [mine, theirs] = [FEATURE_ORDER.indexOf(ownFeature), FEATURE_ORDER.indexOf(feature)];
      if (mine < 0 || theirs < 0) {
        context.report({ node: literal, messageId: "unordered", data: { feature: mine < 0 ? ownFeature : feature } });
      } else if (theirs > mine) {
        context.report({ node: literal, messageId: "upward", data: { own: ownFeature, feature } });
      }
    };
    return {
      Program(node) {
        if (inSrc && ownLayer === null) {
          context.report({ node, messageId: "unplaced", data: { folder: own.slice(0, -1).join("/") } });
        }
      },
      ImportDeclaration: check,
      ExportNamedDeclaration: check,
      ExportAllDeclaration: check,
      ImportExpression: check,
    };
  },
};

export default tseslint.config(
  { ignores: ["dist", "node_modules", "tests/browser/.harness-dist", "tests/browser/.artifacts"] },
  js.configs.recommended,
  ...tseslint.configs.strict,
  {
    files: ["src/**/*.{ts,tsx}", "tests/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    plugins: { "react-hooks": reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
    },
  },
  {
    files: ["**/*.{js,mjs}", "*.ts", "tests/browser/harness/vite.config.ts"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    files: ["src/**/*.{ts,tsx}", "tests/**/*.{ts,tsx,js,mjs}"],
    plugins: { hvn: { rules: { "feature-imports": featureImports } } },
    rules: { "hvn/feature-imports": "error" },
  },
  {
    rules: {
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_" }],
    },
  },
);
