// What one live reading costs the application, back end and page together, against its floor: a
// bare page's script-message echo (bench/floor/bare_window.cpp, mode "echo") at the same rate. Run
// by ./dev bench, not part of the tests:
//
//   HVN_E2E_APP=build/hvn-configurator-automation HVN_E2E_SIM=build/libhvn_pedal_sim.so \
//     HVN_BARE_WINDOW=build/bench/hvn_bare_window node bench/reading_cost_bench.mjs
//
// Both make a round trip 100 ms after the last one answered, as the page reads the pedal out of
// focus. A second floor is the same echo answered the way a command that starts as a task and
// works on a pool thread must be (mode "echo-worker": the main thread hands each message to a
// worker thread, which hands it straight back to the main thread to answer). The application
// stays on its start screen, where nothing else calls the back end; the benchmark opens the
// simulated pedal (its default moving readings and input reports, no call record) and runs the
// reads from the page through the page's bridge, publishing and writing nothing. Each subject runs
// alone while the others are stopped (SIGSTOP), for windows of HVN_BENCH_SECONDS (default 6),
// HVN_BENCH_RUNS (default 9) rounds: the bare window idle and the application idle with the pedal
// open, then the echo, the worker's echo and the application's reads in turn. A figure is the CPU
// of the program's process tree (the program, its web and network processes) per second, and per
// round trip, from a cgroup of its own where one can be made (to the nanosecond, ended threads
// included); median (smallest to largest) of the rounds, with the machine's load average over the
// last minute (/proc/loadavg) when the windows ended.
import { removeTempDirs } from "../tests/e2e/webdriver.mjs";
import {
  benchPrograms,
  benchSessionBus,
  coresAndLoad,
  inPage as run,
  measureAlone,
  median,
  signalTree,
  spread,
  startApplicationAlone,
  startBareWindow,
} from "./bench_support.mjs";

const { app, sim, bare } = benchPrograms("app", "sim", "bare");
const seconds = Number(process.env.HVN_BENCH_SECONDS ?? 6);
const runs = Number(process.env.HVN_BENCH_RUNS ?? 9);
const READ_GAP_MS = 100;
const NO_COMPOSITING = { WEBKIT_DISABLE_COMPOSITING_MODE: "1" };

// In the page: a read 100 ms after the last one answered, counted in window.__benchReads.
function startReads(gap) {
  window.__benchReads = 0;
  window.__benchFailures = [];
  const read = () => {
    window.__HVN__.invoke("read_live_values").then(
      () => {
        window.__benchReads++;
        setTimeout(read, gap);
      },
      (error) => {
        window.__benchFailures.push(String(error));
        setTimeout(read, gap);
      },
    );
  };
  read();
}

async function main() {
  const bus = await benchSessionBus();
  const started = [];
  const figures = { idleFloor: [], echo: [], echoWorker: [], idleApp: [], reads: [] };
  let failures = [];
  try {
    const idle = await startBareWindow(bare, "first-frame", NO_COMPOSITING);
    started.push(idle);
    const echo = await startBareWindow(bare, "echo", NO_COMPOSITING);
    started.push(echo);
    const echoWorker = await startBareWindow(bare, "echo-worker", NO_COMPOSITING);
    started.push(echoWorker);
    const application = await startApplicationAlone({ app, sim, scenario: { record: false }, env: NO_COMPOSITING, name: "reading-cost" });
    started.push(application);
    const { s } = application;
    const opened = await run(s, () => window.__HVN__.invoke("connect_device", { vid: 0x0483, pid: 0xa575 }));
    if (opened !== "Connected successfully") throw new Error(`the pedal did not open: ${opened}`);
    const reads = () => run(s, () => window.__benchReads ?? 0);
    signalTree(application.root, "SIGSTOP"); // as the others are
    for (let i = 0; i < runs; i++) {
      figures.idleFloor.push(await measureAlone(idle, seconds));
      figures.idleApp.push(await measureAlone(application, seconds));
    }
    signalTree(application.root, "SIGCONT");
    await run(s, startReads, READ_GAP_MS);
    signalTree(application.root, "SIGSTOP");
    for (let i = 0; i < runs; i++) {
      figures.echo.push(await measureAlone(echo, seconds, echo.count));
      figures.echoWorker.push(await measureAlone(echoWorker, seconds, echoWorker.count));
      figures.reads.push(await measureAlone(application, seconds, reads));
    }
    signalTree(application.root, "SIGCONT");
    failures = await run(s, () => window.__benchFailures);
  } finally {
    await Promise.all(started.map((x) => x.stop()));
    bus.stop();
    removeTempDirs();
  }
  if (failures.length > 0) throw new Error(`${failures.length} reads failed, the first: ${failures[0]}`);

  const core = (x) => x.toFixed(4);
  const ms = (x) => `${x.toFixed(2)} ms`;
  const perTrip = (rows) => rows.map((r) => (r.cores / r.rate) * 1000);
  console.log(`CPU per live reading against a bare page's script-message echo, ${runs} windows of ${seconds} s each, median (smallest to largest)`);
  if (!started.every((x) => x.group)) console.log("  (no cgroup could be made: CPU from the process table's clock ticks, to 10 ms a process)");
  const row = (label, rows, trips) => {
    const parts = [coresAndLoad(rows), `program ${core(median(rows.map((r) => r.program)))}, web ${core(median(rows.map((r) => r.web)))}`];
    if (trips) parts.push(`${spread(rows.map((r) => r.rate), (x) => x.toFixed(2))} round trips/s, ${spread(perTrip(rows), ms)} of CPU each`);
    console.log(`  ${label}: ${parts.join("; ")}`);
  };
  row("bare window, idle", figures.idleFloor, false);
  row("bare window, echo", figures.echo, true);
  row("bare window, echo answered from a worker thread", figures.echoWorker, true);
  row("application, start screen, pedal open, idle", figures.idleApp, false);
  row("application, read_live_values", figures.reads, true);
  if (process.env.HVN_BENCH_RAW) console.log(JSON.stringify(figures));
  const reading = median(perTrip(figures.reads));
  console.log(`  CPU per reading / CPU per echo: ${(reading / median(perTrip(figures.echo))).toFixed(2)}x (at most 1.2x)`);
  console.log(`  CPU per reading / CPU per echo answered from a worker thread: ${(reading / median(perTrip(figures.echoWorker))).toFixed(2)}x`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
