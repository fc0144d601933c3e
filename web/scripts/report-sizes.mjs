// Prints every built file with its size as stored in the app (brotli) and as served.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { brotliCompressSync, constants, gzipSync } from "node:zlib";

const root = process.argv[2] ?? "dist";

/** @param {string} dir @returns {string[]} */
function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}

const rows = files(root)
  .sort()
  .map((path) => {
    const bytes = readFileSync(path);
    const brotli = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
    return { file: `/${relative(root, path)}`, plain: bytes.length, gzip: gzipSync(bytes, { level: 9 }).length, brotli };
  });

const width = Math.max(...rows.map((r) => r.file.length), 4);
const num = (/** @type {number} */ n) => n.toLocaleString("en-US").padStart(11);
console.log(`${"file".padEnd(width)} ${"plain".padStart(11)} ${"gzip".padStart(11)} ${"brotli".padStart(11)}`);
for (const r of rows) console.log(`${r.file.padEnd(width)} ${num(r.plain)} ${num(r.gzip)} ${num(r.brotli)}`);
const sum = (/** @type {"plain"|"gzip"|"brotli"} */ k) => rows.reduce((a, r) => a + r[k], 0);
console.log(`${`${rows.length} files`.padEnd(width)} ${num(sum("plain"))} ${num(sum("gzip"))} ${num(sum("brotli"))}`);

const initial = rows.filter((r) => /^\/(index\.html|assets\/index-[^/]+\.(js|css))$/.test(r.file));
const initialPlain = initial.reduce((a, r) => a + r.plain, 0);
const initialBrotli = initial.reduce((a, r) => a + r.brotli, 0);
console.log(
  `initial load (index.html, main script, main style sheet): ${initialPlain.toLocaleString("en-US")} bytes, ` +
    `${initialBrotli.toLocaleString("en-US")} as brotli`,
);
