// @ts-check
// What the benchmarks in the real window share: the application started on a display of its own
// with a scenario of the simulated pedal, page calls that fail loudly, and the figures' format.
import { mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { Session, startDisplay } from "../tests/e2e/webdriver.mjs";

// Starts `app` with `sim` on `scenario` under a display of its own; page scripts may run for
// `seconds` plus a margin. Stop both with `stop()`.
export async function startBenchWindow({ app, sim, scenario, seconds, name }) {
  const display = await startDisplay();
  process.env.DISPLAY = display.display;
  const file = path.join(mkdtempSync(path.join(os.tmpdir(), `hvn-${name}-bench-`)), "scenario.json");
  writeFileSync(file, JSON.stringify(scenario));
  const s = await Session.start({ binary: app, env: { LD_PRELOAD: sim, HVN_PEDAL_SIM: file } });
  const stop = async () => {
    await s.stop();
    display.stop();
  };
  try {
    await s.raw("POST", `/session/${s.id}/timeouts`, { script: (seconds + 30) * 1000 });
    await s.waitFor(async () => (await s.title()) === "HVN Duziro Configurator", { what: "title" });
  } catch (error) {
    await stop();
    throw error;
  }
  return { s, stop };
}

// Runs `fn` in the page and answers its value; a failure in the page is thrown here.
/** @param {Session} s @param {Function} fn @param {...unknown} args */
export async function inPage(s, fn, ...args) {
  const { ok, err } = await s.exec(fn, ...args);
  if (err !== undefined) throw new Error(`in the page: ${JSON.stringify(err)}`);
  return ok;
}

/** @param {number[]} xs */
export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// The median with the smallest and largest run in brackets.
/** @param {number[]} xs @param {(x: number) => string} show */
export const spread = (xs, show) => `${show(median(xs))} (${show(Math.min(...xs))} to ${show(Math.max(...xs))})`;

// Every process from /proc: its id, parent id, name and the CPU time it has used (clock ticks).
export function processTable() {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      found.push({ pid: Number(entry), ppid: Number(fields[1]), name: stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // Ended meanwhile.
    }
  }
  return found;
}
