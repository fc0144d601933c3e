// Seeds the fuzz corpora (fuzz/corpus/<target>/) from the fixtures the native tests use:
//   - the bodies the fake server serves, the catalogues the test signer signs and the firmware
//     images the image builder makes, kept while the firmware and update tests run with
//     HVN_FUZZ_SEEDS set (tests/fake_server/fuzz_seeds.hpp);
//   - the fake dfu-util's transcripts of its presets and of every run those tests script, and the
//     dfu-util output lines that tests/firmware/firmware_dfu_test.cpp feeds the reader;
//   - the JSON texts written into the tests' sources and the pedal simulator's scenarios.
// Inputs are kept once (by content), over 16 KiB left out, and at most 40 per target taken, spread
// over their sizes, so a short fuzzing run still gets through its corpus at once. The files
// named "seed-*" are this script's; it replaces them on each run and leaves the others alone. What
// changes from one test run to the next (the fake server's port, the signatures of keys made for
// the run) is fixed first, so that seeding an unchanged tree leaves the corpus as it was.
//
//   node fuzz/seed.mjs [build folder]    (default: build, with hvn_tests and fakes/dfu-util built)
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const build = resolve(process.argv[2] ?? join(root, "build"));
const corpus = join(root, "fuzz", "corpus");
const maxBytes = 16 * 1024;
const maxPerTarget = 40;

// Every minisign signature in `text` as an update file carries it (the standard base64 of the
// ".minisig" text), with its key id and both signatures set to zeros; the algorithm and the
// comments are kept, and a line of another length (a test's broken signature) is left as it is.
// The fuzzed readers take the signature as text, and check no signature.
const signatureLine = { 1: { bytes: 74, kept: 2 }, 3: { bytes: 64, kept: 0 } };
function stableSignatures(text) {
  return text.replace(/"(dW50cnVzdGVkIGNvbW1lbnQ6[A-Za-z0-9+/]*={0,2})"/g, (_, encoded) => {
    const lines = Buffer.from(encoded, "base64").toString("latin1").split("\n");
    for (const [index, { bytes, kept }] of Object.entries(signatureLine)) {
      const line = lines[index];
      if (line === undefined || !/^[A-Za-z0-9+/]+={0,2}$/.test(line)) continue;
      const decoded = Buffer.from(line, "base64");
      if (decoded.length !== bytes || decoded.toString("base64") !== line) continue;
      lines[index] = decoded.fill(0, kept).toString("base64");
    }
    return `"${Buffer.from(lines.join("\n"), "latin1").toString("base64")}"`;
  });
}

const seeds = { catalogue_reader: [], image_check: [], dfu_output: [], json_reader: [], update_file: [] };
const add = (target, bytes) => {
  const buffer = Buffer.isBuffer(bytes) ? bytes : Buffer.from(bytes, "utf8");
  if (buffer.length > 0 && buffer.length <= maxBytes) seeds[target].push(buffer);
};

const scratch = mkdtempSync(join(tmpdir(), "hvn-fuzz-seeds-"));
try {
  // The native tests' sources: they sit in folders named after the source folders they test,
  // beside the fixtures (whose sources are not read here).
  const fixtures = /^(pedal_sim|fake_server|fakes|realhid|gui|e2e)\//;
  const testSources = readdirSync(join(root, "tests"), { recursive: true }).filter(
    (f) => /\.(cpp|hpp)$/.test(f) && !fixtures.test(f),
  );

  // 1. What the tests build, kept while they run.
  const suites = new Set();
  const seeding = (f) => /_test\.cpp$/.test(f) && /^(firmware|app_update|release_channels)_/.test(basename(f));
  for (const file of testSources.filter(seeding)) {
    for (const m of readFileSync(join(root, "tests", file), "utf8").matchAll(/^TEST(?:_F)?\((\w+),/gm))
      suites.add(m[1]);
  }
  const kept = join(scratch, "kept");
  const run = spawnSync(join(build, "hvn_tests"), [`--gtest_filter=${[...suites].map((s) => `${s}.*`).join(":")}`], {
    env: { ...process.env, HVN_FUZZ_SEEDS: kept },
    stdio: ["ignore", "ignore", "inherit"],
  });
  if (run.error) throw run.error;
  if (run.status !== 0) console.warn(`hvn_tests exited ${run.status}: the seeds of failing tests are kept too`);
  const keptOf = (kind) => {
    const dir = join(kept, kind);
    return existsSync(dir) ? readdirSync(dir).filter((f) => /^[0-9a-f]{64}$/.test(f)).map((f) => readFileSync(join(dir, f))) : [];
  };
  for (const bytes of keptOf("catalogue")) add("catalogue_reader", bytes);
  for (const bytes of keptOf("image")) add("image_check", bytes);
  // An MCUboot image starts with its magic, 0x96f3b83d little-endian.
  const mcuboot = Buffer.from([0x3d, 0xb8, 0xf3, 0x96]);
  for (const bytes of keptOf("binary")) if (bytes.subarray(0, 4).equals(mcuboot)) add("image_check", bytes);
  // The fake server's port changes from run to run, and so do the minisign signatures of the
  // update files (the tests make their keys afresh): one fixed port and zeros for the key id and
  // the signatures keep the seeds the same from one run to the next.
  const servedJson = keptOf("json").map((b) =>
    stableSignatures(b.toString("utf8").replace(/(127\.0\.0\.1|localhost):\d+/g, "$1:8080")),
  );

  // 2. dfu-util transcripts: each scripted run played by the fake dfu-util, its standard output and
  // error in one stream as the flasher reads them. Runs that hang, sleep or kill are left out.
  const fake = join(build, "fakes", "dfu-util");
  const entries = new Map();
  const presets = readFileSync(join(root, "tests", "fakes", "fake_dfu_util.cpp"), "utf8");
  for (const m of presets.matchAll(/name == "(\w+)"/g)) entries.set(JSON.stringify(m[1]), m[1]);
  for (const bytes of keptOf("dfu_runs"))
    for (const entry of [JSON.parse(bytes.toString("utf8"))].flat()) entries.set(JSON.stringify(entry), entry);
  for (const [text, entry] of entries) {
    if (entry === "hang" || /"(hang|sleepMs|spawnSleeper|killSelf)"/.test(text)) continue;
    const dir = mkdtempSync(join(scratch, "dfu-"));
    writeFileSync(join(dir, "scenario.json"), JSON.stringify({ runs: [entry] }));
    const played = spawnSync("/bin/sh", ["-c", `exec "$0" -a 0 -D image.bin 2>&1`, fake], {
      env: { PATH: process.env.PATH, HVN_FAKE_DFU_SCENARIO: join(dir, "scenario.json") },
      timeout: 10_000,
    });
    if (played.error || played.signal) throw new Error(`the fake dfu-util did not finish ${text}`);
    add("dfu_output", played.stdout);
  }
  const unescapeCpp = (s) =>
    s.replace(/\\(x[0-9a-fA-F]{2}|.)/g, (_, e) =>
      e[0] === "x" ? String.fromCharCode(parseInt(e.slice(1), 16)) : ({ n: "\n", t: "\t", r: "\r", 0: "\0" }[e] ?? e),
    );
  const dfuTest = readFileSync(join(root, "tests", "firmware", "firmware_dfu_test.cpp"), "utf8");
  for (const m of dfuTest.matchAll(/feed\(\s*\w+,\s*\{([\s\S]*?)\}\s*\)/g)) {
    const lines = [...m[1].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((l) => unescapeCpp(l[1]));
    if (lines.length > 0) add("dfu_output", lines.join("\n") + "\n");
  }

  // 3. JSON texts: served bodies, raw string literals in the tests' sources, the simulator's
  // scenarios. The JSON reader takes them all (the reader's own tests' broken texts too); the
  // catalogue and update-file readers those of their kind.
  const literals = [];
  for (const entry of testSources) {
    const source = readFileSync(join(root, "tests", entry), "utf8");
    const file = basename(entry);
    for (const m of source.matchAll(/R"(\w*)\(([\s\S]*?)\)\1"/g)) literals.push({ file, text: m[2] });
  }
  const scenarios = join(root, "tests", "pedal_sim", "scenarios");
  const texts = [
    ...servedJson.map((text) => ({ file: "", text })),
    ...literals,
    ...readdirSync(scenarios).map((f) => ({ file: "", text: readFileSync(join(scenarios, f), "utf8") })),
  ];
  const catalogueKeys = ["keyId", "payload", "signature", "firmware", "withdrawn", "apps"];
  const updateKeys = ["platforms", "releases", "version", "lastRollout", "rolloutNumber", "history", "stable", "beta"];
  for (const { file, text } of texts) {
    let value;
    try {
      value = JSON.parse(text);
    } catch {
      if (file === "json_reader_test.cpp") add("json_reader", text);
      continue;
    }
    add("json_reader", text);
    if (value === null || typeof value !== "object" || Array.isArray(value)) continue;
    const keys = Object.keys(value);
    if (keys.some((k) => catalogueKeys.includes(k))) add("catalogue_reader", text);
    if (keys.some((k) => updateKeys.includes(k)) || /^(app_update|release_channels)/.test(file))
      add("update_file", text);
  }
} finally {
  rmSync(scratch, { recursive: true, force: true });
}

// Once by content, then at most maxPerTarget spread evenly over the sizes.
const digest = (b) => createHash("sha256").update(b).digest("hex");
for (const [target, list] of Object.entries(seeds)) {
  const dir = join(corpus, target);
  const existing = new Set();
  for (const f of readdirSync(dir)) {
    if (f.startsWith("seed-")) rmSync(join(dir, f));
    else existing.add(digest(readFileSync(join(dir, f))));
  }
  const unique = new Map();
  for (const b of list) {
    const d = digest(b);
    if (!existing.has(d)) unique.set(d, b);
  }
  const sorted = [...unique.entries()].sort((a, b) => a[1].length - b[1].length || a[0].localeCompare(b[0]));
  const step = Math.max(1, sorted.length / maxPerTarget);
  const chosen = [];
  for (let i = 0; i < sorted.length && chosen.length < maxPerTarget; i += step) chosen.push(sorted[Math.floor(i)]);
  const extension = target === "image_check" ? "bin" : target === "dfu_output" ? "txt" : "json";
  for (const [d, b] of chosen) writeFileSync(join(dir, `seed-${d.slice(0, 16)}.${extension}`), b);
  const bytes = chosen.reduce((n, [, b]) => n + b.length, 0);
  console.log(`${target}: ${chosen.length} seeds (${bytes} bytes) of ${unique.size} found`);
}
