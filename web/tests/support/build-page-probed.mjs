// Builds the page into <outDir> as `npm run build` does, with the page's own settings and plugins,
// and writes to <probe file> the packages the bundle holds as a test sees them from the bundle
// alone: node build-page-probed.mjs <outDir> <probe file>
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { build } from "vite";

const [outDir, probeFile] = process.argv.slice(2);
if (!outDir || !probeFile) throw new Error("usage: node build-page-probed.mjs <outDir> <probe file>");
const web = join(import.meta.dirname, "../..");

/** The package of a module or file, by the folder after its last `node_modules/`. */
function packageAt(/** @type {string} */ path) {
  const rest = path.split("node_modules/").at(-1) ?? "";
  return rest.split("/").slice(0, rest.startsWith("@") ? 2 : 1).join("/");
}

/**
 * The packages of the modules that left code in the scripts (a virtual module "\0name/…" is the
 * package "name"), of the files the bundle copied, and of the banners its style sheets and scripts
 * keep ("/*! name v1.2.3 …").
 * @param {import("vite").Rollup.OutputBundle} bundle
 */
function packagesIn(bundle) {
  const names = new Set();
  for (const output of Object.values(bundle)) {
    if (output.type === "chunk") {
      for (const [id, module] of Object.entries(output.modules)) {
        if (module.renderedLength === 0) continue;
        if (id.startsWith("\0")) names.add(packageAt(id.slice(1)));
        else if (id.includes("/node_modules/")) names.add(packageAt(id));
      }
    } else {
      for (const original of output.originalFileNames) if (original.includes("node_modules/")) names.add(packageAt(original));
    }
    const text = output.type === "chunk" ? output.code : typeof output.source === "string" ? output.source : "";
    for (const [, name] of text.matchAll(/\/\*!\s*((?:@[\w.-]+\/)?[\w.-]+) v\d/g)) names.add(name);
  }
  return [...names].sort();
}

await build({
  configFile: join(web, "vite.config.ts"),
  root: web,
  logLevel: "silent",
  build: { outDir, emptyOutDir: true },
  plugins: [
    {
      name: "test-bundle-probe",
      generateBundle(_options, bundle) {
        writeFileSync(probeFile, `${JSON.stringify(packagesIn(bundle))}\n`);
      },
    },
  ],
});
