// Records what Node's WHATWG `URL` makes of each case in tests/data/url_inputs.txt, as
// tests/data/url_cases.json, which the native URL tests compare the back end's parser with.
//
//   node tools/url_oracle.mjs           write the JSON
//   node tools/url_oracle.mjs --check   exit 1 when the checked-in JSON is not what Node gives
//
// Input format, one case a line: input, then optionally a TAB and a base, then optionally a TAB
// and a note. A note "refused-here: <reason>" marks a case that Node accepts and our parser refuses
// on purpose; "node-differs: <href>" gives the href that the URL Standard asks for where the
// recorded Node version gives another ("node-differs: failure" where the standard fails). Blank lines and lines starting with "# " are skipped. In the fields, \t \n \r \\
// \xHH and \u{H...} stand for the characters they name, and a field that is exactly <empty> is the
// empty text.
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const inputsPath = join(root, "tests", "data", "url_inputs.txt");
const casesPath = join(root, "tests", "data", "url_cases.json");

function unescape(field, lineNo) {
  if (field === "<empty>") return "";
  return field.replace(/\\(u\{([0-9A-Fa-f]+)\}|x([0-9A-Fa-f]{2})|.)/g, (all, what, u, x) => {
    if (u !== undefined) return String.fromCodePoint(parseInt(u, 16));
    if (x !== undefined) return String.fromCodePoint(parseInt(x, 16));
    const simple = { t: "\t", n: "\n", r: "\r", "\\": "\\" }[what];
    if (simple === undefined) throw new Error(`line ${lineNo}: unknown escape ${all}`);
    return simple;
  });
}

function record(input, base) {
  let url;
  try {
    url = base === null ? new URL(input) : new URL(input, base);
  } catch {
    return { failure: true };
  }
  return {
    failure: false,
    href: url.href,
    origin: url.origin,
    protocol: url.protocol,
    username: url.username,
    password: url.password,
    hostname: url.hostname,
    port: url.port,
    pathname: url.pathname,
    search: url.search,
    hash: url.hash,
  };
}

const cases = [];
readFileSync(inputsPath, "utf8")
  .split("\n")
  .forEach((line, index) => {
    const lineNo = index + 1;
    if (line === "" || line.startsWith("# ")) return;
    const fields = line.split("\t");
    if (fields.length > 3) throw new Error(`line ${lineNo}: more than three fields`);
    const input = unescape(fields[0], lineNo);
    const base = fields.length > 1 && fields[1] !== "" ? unescape(fields[1], lineNo) : null;
    const entry = { input, base, ...record(input, base) };
    const note = fields[2] ?? "";
    if (note.startsWith("refused-here: ")) {
      if (entry.failure) throw new Error(`line ${lineNo}: Node refuses this case too`);
      entry.refused_here = note.slice("refused-here: ".length);
    } else if (note.startsWith("node-differs: ")) {
      const standard = note.slice("node-differs: ".length);
      if (standard === "failure") entry.standard_failure = true;
      else entry.standard_href = standard;
      if (standard === "failure" ? entry.failure : !entry.failure && entry.href === standard)
        throw new Error(`line ${lineNo}: Node now agrees with the URL Standard, drop the note`);
    } else if (note !== "") {
      throw new Error(`line ${lineNo}: unknown note ${note}`);
    }
    cases.push(entry);
  });

// One case a line keeps the file small and its diffs readable.
const text =
  `{"generator": ${JSON.stringify("node " + process.version)}, "cases": [\n` +
  cases.map((c) => JSON.stringify(c)).join(",\n") +
  "\n]}\n";
if (process.argv.includes("--check")) {
  let current = "";
  try {
    current = readFileSync(casesPath, "utf8");
  } catch {}
  // The Node version that wrote the file does not matter, only the cases.
  const strip = (t) => t.replace(/"generator": "[^"]*"/, "");
  if (strip(current) !== strip(text)) {
    console.error(`${casesPath} is out of date: run node tools/url_oracle.mjs`);
    process.exit(1);
  }
  console.log(`${cases.length} cases up to date`);
} else {
  writeFileSync(casesPath, text);
  console.log(`${cases.length} cases written to ${casesPath}`);
}
