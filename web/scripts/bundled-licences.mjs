// The packages whose code, styles or files the page's bundle holds, each with its version and
// licence texts: a plugin of the page's build writes them beside the built page
// (`licencesFileOf(outDir)`), and the licence notices installed with the application are made
// from that list.
import { existsSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";

/**
 * @typedef {{ file: string, text: string }} LicenceFile
 * @typedef {{ name: string, version: string, license: string, licenceFiles: LicenceFile[] }} BundledPackage
 */

/** The list of the page built into `outDir`, beside that folder (not in it: it is no part of the page). */
export const licencesFileOf = (/** @type {string} */ outDir) => `${resolve(outDir)}-licences.json`;

// A package's licence, copying and notice files in their usual names (LICENSE, license.md,
// LICENSE-MIT, COPYING, NOTICE.txt, …), and those of the code it took in from others
// (THIRD-PARTY-LICENSE).
const LICENCE_FILE = /^(third[-_]party[-_])?(licen[cs]es?|copying|notices?)([-_][a-z0-9]+(\.[0-9]+)*)*(\.(md|markdown|txt|text|rst))?$/i;

/**
 * The package a file belongs to: the folder after its last `node_modules/`, with its scope.
 * @param {string} file
 * @returns {{ name: string, dir: string } | null}
 */
function packageOfFile(file) {
  const parts = file.split("/");
  const at = parts.lastIndexOf("node_modules");
  if (at < 0 || at + 1 >= parts.length) return null;
  const length = parts[at + 1]?.startsWith("@") ? 2 : 1;
  return { name: parts.slice(at + 1, at + 1 + length).join("/"), dir: parts.slice(0, at + 1 + length).join("/") };
}

/**
 * The folder of the installed package `name` as seen from `from`, as Node finds it.
 * @param {string} name
 * @param {string} from
 */
function packageDir(name, from) {
  for (let dir = from; ; dir = dirname(dir)) {
    const candidate = join(dir, "node_modules", name);
    if (existsSync(join(candidate, "package.json"))) return candidate;
    if (dirname(dir) === dir) throw new Error(`The page's bundle holds the package "${name}", which is not installed`);
  }
}

/** The package name at the start of a bare specifier ("@scope/name/file.css" → "@scope/name"). */
const packageNameOf = (/** @type {string} */ specifier) =>
  specifier.split("/").slice(0, specifier.startsWith("@") ? 2 : 1).join("/");

/**
 * The packages a style sheet pulls in with `@import` (or a Tailwind `@plugin`): the style pipeline
 * inlines them, so the bundle's module list never names them. Relative imports are followed.
 * @param {string} file
 * @param {Set<string>} found package folders
 * @param {Set<string>} seen
 */
function styleSheetPackages(file, found, seen) {
  if (seen.has(file) || !existsSync(file)) return;
  seen.add(file);
  const own = packageOfFile(file);
  if (own) found.add(own.dir);
  const css = readFileSync(file, "utf8").replace(/\/\*[\s\S]*?\*\//g, "");
  for (const [, specifier] of css.matchAll(/@(?:import|plugin)\s+(?:url\(\s*)?["']([^"']+)["']/g)) {
    if (!specifier || /^[a-z][a-z0-9+.-]*:/i.test(specifier)) continue; // data: and remote URLs
    if (specifier.startsWith(".") || specifier.startsWith("/")) styleSheetPackages(resolve(dirname(file), specifier), found, seen);
    else found.add(packageDir(packageNameOf(specifier), dirname(file)));
  }
}

/**
 * Every package the bundle holds: the modules of its scripts that left code in them (a virtual
 * module of the bundler, "\0vite/…", belongs to the bundler's package), its style sheets and what
 * they import, and the files it copied (fonts, images).
 * @param {import("vite").Rollup.OutputBundle} bundle
 * @param {string} root the page's folder
 * @returns {Set<string>} the packages' folders
 */
function bundledPackageDirs(bundle, root) {
  /** @type {Set<string>} */
  const found = new Set();
  const seen = new Set();
  for (const output of Object.values(bundle)) {
    if (output.type === "chunk") {
      for (const [id, module] of Object.entries(output.modules)) {
        const file = id.split("?")[0] ?? id;
        if (file.startsWith("\0")) {
          if (module.renderedLength > 0) found.add(packageDir(packageNameOf(file.slice(1)), root));
        } else if (/\.css$/.test(file)) {
          // A style sheet leaves no code in the script; its rules went to the bundle's CSS.
          styleSheetPackages(file, found, seen);
        } else {
          const pkg = packageOfFile(file);
          if (pkg && module.renderedLength > 0) found.add(pkg.dir);
        }
      }
    } else {
      for (const original of output.originalFileNames) {
        const pkg = packageOfFile(resolve(root, original));
        if (pkg) found.add(pkg.dir);
      }
    }
  }
  return found;
}

/**
 * A package's name, version, declared licence and licence files.
 * @param {string} dir
 * @returns {BundledPackage}
 */
function readPackage(dir) {
  const manifest = JSON.parse(readFileSync(join(dir, "package.json"), "utf8"));
  const licenceFiles = readdirSync(dir)
    .filter((file) => LICENCE_FILE.test(file) && statSync(join(dir, file)).isFile())
    .sort()
    .map((file) => ({ file, text: readFileSync(join(dir, file), "utf8").replace(/\r\n?/g, "\n").trimEnd() }))
    .filter((licence) => licence.text !== "");
  const license = typeof manifest.license === "string" ? manifest.license : (manifest.license?.type ?? "");
  if (licenceFiles.length === 0) {
    throw new Error(`The page's bundle holds ${manifest.name} ${manifest.version}, which ships no licence file (${dir})`);
  }
  return { name: manifest.name, version: manifest.version, license, licenceFiles };
}

/**
 * The plugin of the page's build: after writing the page it writes the list of the packages the
 * bundle holds, with their versions and licence texts.
 * @returns {import("vite").Plugin}
 */
export function bundledLicences() {
  let root = process.cwd();
  return {
    name: "hvn-bundled-licences",
    apply: "build",
    configResolved(config) {
      root = config.root;
    },
    writeBundle(options, bundle) {
      if (!options.dir) throw new Error("The page's build has no output folder for its licence list");
      const packages = [...bundledPackageDirs(bundle, root)]
        .map(readPackage)
        .sort((a, b) => a.name.localeCompare(b.name, "en") || a.version.localeCompare(b.version, "en"));
      writeFileSync(licencesFileOf(options.dir), `${JSON.stringify({ packages }, null, 2)}\n`);
    },
  };
}
