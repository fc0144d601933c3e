// Writes the licence notices installed beside the executable: the hand-written head (the libraries
// linked from the system, by name and licence), then every library compiled into the executable
// and every package its page's bundle holds, each with its version, copyright and whole licence.
//
//   node third-party-notices.mjs --head <file> --page <built page folder>
//     [--compiled <name> <version> <licence> <licence file>]... --out <file>
//
// A page folder that does not exist is no page packed into the executable, so none of its packages
// is listed; a built page without its list of packages is refused.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { licencesFileOf } from "./bundled-licences.mjs";

/**
 * @typedef {import("./bundled-licences.mjs").BundledPackage} BundledPackage
 * @typedef {{ name: string, version: string, license: string, text: string }} Entry
 */

const RULE = "=".repeat(80);
const THIN_RULE = "-".repeat(80);

/** The notice of one library: its name and version, its licence, then its licence files as they are. */
function renderEntry(/** @type {Entry} */ entry) {
  return `${RULE}\n${entry.name} ${entry.version}\nLicence: ${entry.license}\n${THIN_RULE}\n\n${entry.text}\n`;
}

/** @param {BundledPackage} pkg @returns {Entry} */
function pageEntry(pkg) {
  // Several files (a licence and a notice, or the licences of code the package took in) each
  // under its own name.
  const several = pkg.licenceFiles.length > 1;
  const text = pkg.licenceFiles
    .map((licence) => (several ? `${licence.file}:\n\n${licence.text}` : licence.text))
    .join(`\n\n${THIN_RULE}\n\n`);
  return { name: pkg.name, version: pkg.version, license: pkg.license || "see below", text };
}

/**
 * The whole notices file.
 * @param {{ head: string, compiled: Entry[], page: BundledPackage[] }} parts
 */
export function renderNotices({ head, compiled, page }) {
  const pageEntries = page.map(pageEntry);
  const index = (/** @type {Entry[]} */ entries) =>
    entries.map((entry) => `- ${entry.name} ${entry.version} (${entry.license})\n`).join("");
  let out = `${head.replace(/\r\n?/g, "\n").trimEnd()}\n`;
  if (compiled.length > 0) out += `\nCompiled into the program:\n${index(compiled)}`;
  if (pageEntries.length > 0) out += `\nBundled into the page the program shows in its window:\n${index(pageEntries)}`;
  if (compiled.length + pageEntries.length > 0) {
    out += "\nThe copyright notice and licence of each of them follow.\n\n";
    out += [...compiled, ...pageEntries].map(renderEntry).join("\n");
  }
  return out;
}

/**
 * The packages of the page built into `outDir`; none when no page was built there.
 * @param {string} outDir
 * @returns {BundledPackage[]}
 */
export function readPagePackages(outDir) {
  if (!existsSync(outDir)) return [];
  const list = licencesFileOf(outDir);
  if (!existsSync(list)) {
    throw new Error(`The page in ${outDir} was built without the list of its packages (${list}): build the page again`);
  }
  return JSON.parse(readFileSync(list, "utf8")).packages;
}

/** @param {string[]} args */
function main(args) {
  /** @type {Entry[]} */
  const compiled = [];
  /** @type {Record<string, string>} */
  const options = {};
  for (let i = 0; i < args.length; ) {
    const flag = args[i++];
    if (flag === "--compiled") {
      const [name, version, license, file] = args.slice(i, (i += 4));
      if (!file) throw new Error("--compiled takes a name, a version, a licence and a licence file");
      const text = readFileSync(file, "utf8").replace(/\r\n?/g, "\n").trimEnd();
      compiled.push({ name: name ?? "", version: version ?? "", license: license ?? "", text });
    } else if (flag === "--head" || flag === "--page" || flag === "--out") {
      const value = args[i++];
      if (value === undefined) throw new Error(`${flag} takes a path`);
      options[flag.slice(2)] = value;
    } else {
      throw new Error(`Unknown argument ${flag}`);
    }
  }
  const { head, page, out } = options;
  if (!head || !page || !out) throw new Error("--head, --page and --out are needed");
  const text = renderNotices({ head: readFileSync(head, "utf8"), compiled, page: readPagePackages(page) });
  mkdirSync(dirname(out), { recursive: true });
  writeFileSync(out, text);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  try {
    main(process.argv.slice(2));
  } catch (error) {
    console.error(`third-party-notices: ${error instanceof Error ? error.message : String(error)}`);
    process.exit(1);
  }
}
