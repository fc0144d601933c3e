// What the application's memory does over a soak of live readings (run by ./dev bench, not part
// of the tests):
//
//   HVN_E2E_APP=build/hvn-configurator-automation HVN_E2E_SIM=build/libhvn_pedal_sim.so \
//     node bench/memory_soak_bench.mjs
//
// The application shows Calibration & Curves with the focus, the simulated pedal's moving
// readings (no call record) read and drawn every frame, for HVN_BENCH_SOAK_MINUTES (default 10).
// The unique (USS) and proportional (PSS) set sizes of the application's process and of its web
// process are taken once the view is up ("after load"), every minute, and at the end; then where
// each process grew, by the kind of mapping that grew: the C heap of the main thread ([heap]),
// the other threads' malloc arenas and the engine's own heaps (anonymous mappings), shared
// memory, and files. The load average is printed beside every figure.
import { readFileSync } from "node:fs";
import { button } from "../tests/e2e/webdriver.mjs";
import { benchPrograms, inPage as run, loadAverage, memoryOf, processTable, startBenchWindow } from "./bench_support.mjs";

const { app, sim } = benchPrograms("app", "sim");
const minutes = Number(process.env.HVN_BENCH_SOAK_MINUTES ?? 10);
const SETTLE_MS = 30_000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const mb = (bytes) => `${(bytes / 1048576).toFixed(1)} MB`;

// Private bytes of a process by the kind of mapping they lie in, from its smaps.
function privateByKind(pid) {
  const out = {};
  let kind = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (head) {
      const name = head[1];
      if (name === "[heap]") kind = "main thread's C heap ([heap])";
      else if (name === "") kind = "anonymous (malloc arenas of other threads, the engine's heaps)";
      else if (name.startsWith("/memfd:") || name.startsWith("/dev/shm") || name.includes("(deleted)")) kind = "shared memory";
      else if (name.startsWith("[")) kind = name;
      else kind = "files";
      continue;
    }
    const m = /^(Private_Clean|Private_Dirty):\s+(\d+) kB/.exec(line);
    if (m && kind) out[kind] = (out[kind] ?? 0) + Number(m[2]) * 1024;
  }
  return out;
}

function processes(driverPid) {
  const all = processTable();
  const appProcess = all.find((p) => p.ppid === driverPid);
  const web = appProcess && all.find((p) => p.ppid === appProcess.pid && p.name.startsWith("WebKitWebProc"));
  if (!appProcess || !web) throw new Error("the application or its web process isn't running");
  return { application: appProcess.pid, web: web.pid };
}

async function main() {
  const { s, stop } = await startBenchWindow({ app, sim, scenario: { record: false }, seconds: 60, name: "memory-soak" });
  try {
    await run(s, () => localStorage.setItem("hvn_skip_wizard", "true"));
    await s.click(await button(s, "Connect"));
    await s.waitFor(async () => (await run(s, () => document.querySelector('[aria-label="Edit the brake curve"]')?.disabled)) === false, {
      what: "the curve cards with the brake's signal",
    });
    if (!(await run(s, () => document.hasFocus()))) throw new Error("the window has no focus");
    await sleep(SETTLE_MS);
    const pids = processes(s.driver.pid);
    const take = () => ({ application: memoryOf(pids.application), web: memoryOf(pids.web), load: loadAverage() });
    const kinds = () => ({ application: privateByKind(pids.application), web: privateByKind(pids.web) });
    const loaded = take();
    const loadedKinds = kinds();
    const series = [{ minute: 0, ...loaded }];
    for (let minute = 1; minute <= minutes; minute++) {
      await sleep(60_000);
      series.push({ minute, ...take() });
    }
    const end = series[series.length - 1];
    const endKinds = kinds();
    const reads = await run(s, () => document.querySelector('[role="meter"]')?.getAttribute("aria-valuenow"));
    if (reads === null || reads === undefined) throw new Error("the meters show no reading");

    console.log(`memory over ${minutes} minutes of live readings, focused, Calibration & Curves`);
    for (const row of series) {
      console.log(
        `  ${String(row.minute).padStart(2)} min: application USS ${mb(row.application.uss)}, PSS ${mb(row.application.pss)}; ` +
          `web process USS ${mb(row.web.uss)}, PSS ${mb(row.web.pss)}; load ${row.load.toFixed(2)}`,
      );
    }
    for (const who of ["application", "web"]) {
      const grew = end[who].uss - loaded[who].uss;
      console.log(`  ${who}: USS ${mb(loaded[who].uss)} after load, ${mb(end[who].uss)} after ${minutes} min (${((grew / loaded[who].uss) * 100).toFixed(1)} %)`);
      const names = new Set([...Object.keys(loadedKinds[who]), ...Object.keys(endKinds[who])]);
      for (const name of names) {
        const d = (endKinds[who][name] ?? 0) - (loadedKinds[who][name] ?? 0);
        if (Math.abs(d) >= 512 * 1024) console.log(`    ${name}: ${d > 0 ? "+" : ""}${mb(d)}`);
      }
    }
  } finally {
    await stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
