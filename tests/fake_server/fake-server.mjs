// @ts-check
// Starts the fake server program (build/hvn-fake-server) on a scenario, for the page's browser
// tests and the end-to-end tests.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

/** @typedef {{ method: string, target: string, headers: Record<string, string>, body: string }} LoggedRequest */

/**
 * The servers not stopped yet: a run that ends without stopping them (an error, an interrupt the
 * runner turns into an exit) ends them by their pids and removes their folders.
 * @type {Set<{ child: import("node:child_process").ChildProcess, dir: string }>}
 */
const running = new Set();
process.on("exit", () => {
  for (const { child, dir } of running) {
    child.kill("SIGKILL");
    rmSync(dir, { recursive: true, force: true });
  }
});

/**
 * Runs `program` on `scenario` (its request log is added) until it says where it listens.
 * @param {string} program
 * @param {Record<string, unknown>} scenario
 */
export async function startFakeServer(program, scenario) {
  const dir = mkdtempSync(join(tmpdir(), "hvn-fake-server-"));
  const log = join(dir, "requests.jsonl");
  const file = join(dir, "scenario.json");
  writeFileSync(file, JSON.stringify({ ...scenario, requestLog: log }));
  const child = spawn(program, [file], { stdio: ["ignore", "pipe", "inherit"] });
  const entry = { child, dir };
  running.add(entry);
  const exited = new Promise((done) => child.once("exit", done));
  /** @type {string} */
  const origin = await new Promise((done, fail) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += String(chunk);
      const match = /^listening (\S+)$/m.exec(out);
      if (match) done(/** @type {string} */ (match[1]));
    });
    child.once("exit", (code) => fail(new Error(`${program} ended with ${code} before listening:\n${out}`)));
  }).catch((error) => {
    running.delete(entry);
    rmSync(dir, { recursive: true, force: true });
    throw error;
  });
  return {
    /** "http://127.0.0.1:<port>" */
    origin,
    /** The requests the server has logged so far. @returns {LoggedRequest[]} */
    requests: () =>
      existsSync(log)
        ? readFileSync(log, "utf8")
            .split("\n")
            .filter(Boolean)
            .map((line) => JSON.parse(line))
        : [],
    async stop() {
      child.kill("SIGTERM");
      await exited;
      rmSync(dir, { recursive: true, force: true });
      running.delete(entry);
    },
  };
}
