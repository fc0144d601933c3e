// @ts-check
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";
import path from "node:path";

const SRC = path.join(import.meta.dirname, "src");

/**
 * A feature is reached through its index.ts only: `@/features/<name>/<module>` (or a relative path
 * into another feature) is refused everywhere except inside that feature's own folder.
 */
/** @type {import("eslint").Rule.RuleModule} */
const featureImports = {
  meta: {
    type: "problem",
    schema: [],
    messages: { deep: 'Import "{{source}}" through "@/features/{{feature}}", the feature\'s index.ts.' },
  },
  create(context) {
    const own = path.relative(SRC, context.filename).split(path.sep);
    const ownFeature = own[0] === "features" ? own[1] : null;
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
      if (parts[0] !== "features" || parts.length < 3 || parts[1] === ownFeature) return;
      context.report({ node: literal, messageId: "deep", data: { source, feature: parts[1] } });
    };
    return { ImportDeclaration: check, ExportNamedDeclaration: check, ExportAllDeclaration: check, ImportExpression: check };
  },
};

export default tseslint.config(
  { ignores: ["dist", "node_modules", "tests/browser/.harness-dist", "tests/browser/.artifacts"] },
  js.configs.recommended,
  ...tseslint.configs.strict,
  {
    files: ["src/**/*.{ts,tsx}", "tests/unit/**/*.{ts,tsx}", "tests/features/**/*.{ts,tsx}", "tests/browser/harness/*.tsx"],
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
