import { execFile } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { licencesFileOf, type BundledPackage } from "../scripts/bundled-licences.mjs";
import { readPagePackages, renderNotices } from "../scripts/third-party-notices.mjs";

const web = join(import.meta.dirname, "..");
const run = promisify(execFile);
// The build's environment without the test runner's mode, as `npm run build` has it.
const buildEnv = { ...process.env };
delete buildEnv.NODE_ENV;
const headFile = join(web, "../licenses/THIRD-PARTY-NOTICES.head.txt");
const head = readFileSync(headFile, "utf8");

/** The licence files of an installed package, as the test finds them itself. */
function licenceTexts(name: string): string[] {
  const dir = join(web, "node_modules", name);
  return readdirSync(dir)
    .filter((file) => /^(licen[cs]e|copying)/i.test(file))
    .map((file) => readFileSync(join(dir, file), "utf8").replace(/\r\n?/g, "\n").trim());
}

const versionOf = (name: string): string =>
  JSON.parse(readFileSync(join(web, "node_modules", name, "package.json"), "utf8")).version;

/** The bundled packages the notices lack: no heading "name version", or not every licence text. */
function missingFrom(notices: string, names: Iterable<string>): string[] {
  const lines = new Set(notices.split("\n"));
  return [...names].filter((name) => {
    const texts = licenceTexts(name);
    return !lines.has(`${name} ${versionOf(name)}`) || texts.length === 0 || !texts.every((text) => notices.includes(text));
  });
}

let root = "";
let outDir = "";
let bundled = new Set<string>();
let listed: BundledPackage[] = [];
let written = "";

beforeAll(async () => {
  root = mkdtempSync(join(tmpdir(), "hvn-notices-"));
  outDir = join(root, "dist");
  const probe = join(root, "probe.json");
  // A process of its own, as the page's build runs: not inside the test environment's globals.
  await run(process.execPath, [join(web, "tests/support/build-page-probed.mjs"), outDir, probe], { cwd: web, env: buildEnv });
  bundled = new Set(JSON.parse(readFileSync(probe, "utf8")));
  listed = readPagePackages(outDir);
  // The notices as the application's build writes them from that page.
  const notices = join(root, "licenses/THIRD-PARTY-NOTICES.txt");
  await run(process.execPath, [join(web, "scripts/third-party-notices.mjs"), "--head", headFile, "--page", outDir, "--out", notices]);
  written = readFileSync(notices, "utf8");
  // A safety net for a build that would hang, never what decides the test.
}, 300_000);

afterAll(() => {
  if (root) rmSync(root, { recursive: true, force: true });
});

describe("the licence notices of the page's bundle", () => {
  it("carry every package the bundle holds, with its version and whole licence", () => {
    // The ones a reader would look for first: the page's libraries, its class helpers, its icons,
    // its style sheet framework and its font (the last two reach the bundle as styles and files).
    for (const name of ["react", "react-dom", "react-router", "clsx", "tailwind-merge", "lucide-react",
      "@radix-ui/react-dialog", "tailwindcss", "@fontsource/russo-one"]) {
      expect(bundled).toContain(name);
    }
    expect(written.startsWith(`${head.trimEnd()}\n`)).toBe(true);
    expect(missingFrom(written, bundled)).toEqual([]);
  });

  it.each([
    ["a package of the scripts", "clsx"],
    ["the style sheet framework", "tailwindcss"],
    ["the font", "@fontsource/russo-one"],
  ])("miss %s left out of the list", (_what, name) => {
    const notices = renderNotices({ head, compiled: [], page: listed.filter((pkg) => pkg.name !== name) });
    expect(missingFrom(notices, bundled)).toEqual([name]);
  });

  it("list no package the bundle does not hold", () => {
    expect(listed.map((pkg) => pkg.name).filter((name) => !bundled.has(name))).toEqual([]);
  });
});

describe("the notices file", () => {
  const page: BundledPackage[] = [
    { name: "clsx", version: "2.1.1", license: "MIT", licenceFiles: [{ file: "license", text: "MIT License\n\nCopyright (c) Someone" }] },
    {
      name: "two-files",
      version: "1.0.0",
      license: "",
      licenceFiles: [
        { file: "LICENSE", text: "The licence" },
        { file: "NOTICE", text: "The notice" },
      ],
    },
  ];
  const compiled = [{ name: "nlohmann/json", version: "3.11.2", license: "MIT", text: "Copyright: 2013-2022 Niels Lohmann\nLicense: Expat" }];

  it("reads as its head, the index of the libraries, then one notice each", () => {
    expect(renderNotices({ head: "Title\r\n\r\nThe system's libraries\n\n", compiled, page })).toBe(
      [
        "Title",
        "",
        "The system's libraries",
        "",
        "Compiled into the program:",
        "- nlohmann/json 3.11.2 (MIT)",
        "",
        "Bundled into the page the program shows in its window:",
        "- clsx 2.1.1 (MIT)",
        "- two-files 1.0.0 (see below)",
        "",
        "The copyright notice and licence of each of them follow.",
        "",
        "=".repeat(80),
        "nlohmann/json 3.11.2",
        "Licence: MIT",
        "-".repeat(80),
        "",
        "Copyright: 2013-2022 Niels Lohmann\nLicense: Expat",
        "",
        "=".repeat(80),
        "clsx 2.1.1",
        "Licence: MIT",
        "-".repeat(80),
        "",
        "MIT License\n\nCopyright (c) Someone",
        "",
        "=".repeat(80),
        "two-files 1.0.0",
        "Licence: see below",
        "-".repeat(80),
        "",
        `LICENSE:\n\nThe licence\n\n${"-".repeat(80)}\n\nNOTICE:\n\nThe notice`,
        "",
      ].join("\n"),
    );
  });

  it("is the head alone when nothing is compiled in and no page is built", () => {
    expect(renderNotices({ head: "Title\n", compiled: [], page: [] })).toBe("Title\n");
  });

  it("takes no page from a folder with none, and refuses a built page without its list", () => {
    const folder = join(root, "elsewhere");
    expect(readPagePackages(folder)).toEqual([]);
    mkdirSync(folder);
    writeFileSync(join(folder, "index.html"), "");
    expect(() => readPagePackages(folder)).toThrow(/built without the list of its packages .*: build the page again/);
    expect(existsSync(licencesFileOf(folder))).toBe(false);
  });
});
