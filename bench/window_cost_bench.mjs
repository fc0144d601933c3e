// What the application's window costs against its floor, a bare GTK + WebKitGTK window of the same
// default size (bench/floor/bare_window.cpp), measured side by side in one run (run by
// ./dev bench, not part of the tests):
//
//   HVN_E2E_APP=build/hvn-configurator-automation HVN_E2E_SIM=build/libhvn_pedal_sim.so \
//     HVN_BARE_WINDOW=build/bench/hvn_bare_window node bench/window_cost_bench.mjs
//
// - Start: exec to the start screen's first paint (the first animation frame after the page's
//   first render) and to its first back-end call, as the automation build reports them when
//   HVN_STARTUP_REPORT is set, against exec to the bare window's first frame. The two programs
//   start in turn, HVN_BENCH_STARTS (default 7) times each after one unmeasured start.
// - Running: CPU time per second of the application and its web processes (summed over its
//   process tree from /proc) on the Calibration & Curves view with the simulated pedal's moving
//   readings, focused and unfocused, against the bare window updating three numbers every
//   animation frame and the bare window polling ten times a second. All three run at once on
//   displays of their own; each window of HVN_BENCH_SECONDS (default 5) measures one of them
//   while the other two are stopped (SIGSTOP), in turn, HVN_BENCH_RUNS (default 5) rounds.
//   Once without compositing (WEBKIT_DISABLE_COMPOSITING_MODE=1: software GL under Xvfb costs a
//   bare window cores otherwise, which would hide everything else) and once with it.
// Figures are medians (smallest to largest); the ratios of the medians come last.
// HVN_BENCH_ONLY=start or =running measures only that half.
import { spawn } from "node:child_process";
import { mkdtempSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { button, Session, startDisplay } from "../tests/e2e/webdriver.mjs";
import { inPage as run, median, processTable, spread } from "./bench_support.mjs";

const app = process.env.HVN_E2E_APP;
const sim = process.env.HVN_E2E_SIM;
const bare = process.env.HVN_BARE_WINDOW;
if (!app || !sim || !bare) {
  console.error(
    "HVN_E2E_APP names the application built with automation, HVN_E2E_SIM the simulated pedal library, " +
      "HVN_BARE_WINDOW the bare window (hvn_bare_window)",
  );
  process.exit(2);
}
const starts = Number(process.env.HVN_BENCH_STARTS ?? 7);
const seconds = Number(process.env.HVN_BENCH_SECONDS ?? 5);
const runs = Number(process.env.HVN_BENCH_RUNS ?? 5);
const only = process.env.HVN_BENCH_ONLY ?? "";
const SETTLE_MS = 1000;
const TICKS_PER_SECOND = 100; // USER_HZ of /proc/<pid>/stat on Linux

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A display of its own (startDisplay shares the one in DISPLAY when there is one).
async function ownDisplay() {
  const shared = process.env.DISPLAY;
  delete process.env.DISPLAY;
  try {
    return await startDisplay();
  } finally {
    if (shared !== undefined) process.env.DISPLAY = shared;
  }
}

// A fresh home, so every start of the application is its first.
function freshHome() {
  const home = mkdtempSync(path.join(os.tmpdir(), "hvn-window-cost-bench-"));
  return {
    HOME: home,
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_CONFIG_HOME: path.join(home, "config"),
  };
}

// Starts `program` in a process group of its own; `lines` sees every line of its output.
function startProgram(program, args, env, lines = () => {}) {
  const child = spawn(program, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"], detached: true });
  for (const stream of [child.stdout, child.stderr]) {
    let rest = "";
    stream.on("data", (data) => {
      const parts = (rest + data).split("\n");
      rest = parts.pop();
      for (const line of parts) lines(line);
    });
  }
  const exited = new Promise((resolve) => child.on("exit", resolve));
  const stop = async () => {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      // Ended already.
    }
    await exited;
  };
  return { child, exited, stop };
}

// Milliseconds from exec to each event `program` reports as "<event> <CLOCK_MONOTONIC ns>".
async function timeStart(program, args, env, events) {
  const times = {};
  let done;
  const finished = new Promise((resolve) => (done = resolve));
  const started = process.hrtime.bigint(); // CLOCK_MONOTONIC, as the programs report
  const proc = startProgram(program, args, env, (line) => {
    const m = /^(?:startup-report )?([a-z-]+) (\d+)/.exec(line);
    if (m && events.includes(m[1]) && !(m[1] in times)) {
      times[m[1]] = Number(BigInt(m[2]) - started) / 1e6;
      if (events.every((e) => e in times)) done();
    }
  });
  const timeout = setTimeout(done, 60_000);
  await Promise.race([finished, proc.exited]);
  clearTimeout(timeout);
  await proc.stop();
  const missing = events.filter((e) => !(e in times));
  if (missing.length > 0) throw new Error(`${program} reported no ${missing.join(", ")}`);
  return times;
}

async function measureStarts() {
  const display = await ownDisplay();
  const floor = [];
  const appStarts = [];
  try {
    for (let i = 0; i <= starts; i++) {
      const f = await timeStart(bare, ["first-frame"], { DISPLAY: display.display }, ["first-frame"]);
      const a = await timeStart(app, [], { DISPLAY: display.display, LD_PRELOAD: sim, HVN_STARTUP_REPORT: "1", ...freshHome() }, [
        "first-paint",
        "first-call",
      ]);
      if (i === 0) continue; // caches warm
      floor.push(f["first-frame"]);
      appStarts.push(a);
    }
  } finally {
    display.stop();
  }
  return { floor, paint: appStarts.map((a) => a["first-paint"]), call: appStarts.map((a) => a["first-call"]) };
}

// ---- CPU of process trees ----------------------------------------------------------------------

// `root` and every process below it.
function tree(root, table = processTable()) {
  const out = [];
  const todo = [root];
  while (todo.length > 0) {
    const pid = todo.pop();
    const p = table.find((x) => x.pid === pid);
    if (!p) continue;
    out.push(p);
    for (const child of table) if (child.ppid === pid) todo.push(child.pid);
  }
  return out;
}

const treeTicks = (root) => tree(root).reduce((sum, p) => sum + p.ticks, 0);

function signalTree(root, signal) {
  for (const p of tree(root)) {
    try {
      process.kill(p.pid, signal);
    } catch {
      // Ended meanwhile.
    }
  }
}

// Cores the tree under `root` uses while it runs alone for `seconds`.
async function cores(root) {
  signalTree(root, "SIGCONT");
  await sleep(SETTLE_MS);
  const before = treeTicks(root);
  const start = performance.now();
  await sleep(seconds * 1000);
  const used = (treeTicks(root) - before) / TICKS_PER_SECOND;
  const elapsed = (performance.now() - start) / 1000;
  signalTree(root, "SIGSTOP");
  return used / elapsed;
}

// The bare window in `mode`, started on a display of its own.
async function startBare(mode, env) {
  const display = await ownDisplay();
  let shown;
  const ready = new Promise((resolve) => (shown = resolve));
  const proc = startProgram(bare, [mode], { ...env, DISPLAY: display.display }, (line) => {
    if (line.startsWith("first-frame ")) shown();
  });
  await Promise.race([ready, proc.exited.then(() => Promise.reject(new Error(`the bare window (${mode}) ended`)))]);
  return {
    root: proc.child.pid,
    stop: async () => {
      await proc.stop();
      display.stop();
    },
  };
}

// The application on the Calibration & Curves view with the simulated pedal's moving readings,
// through WebDriver on a display of its own.
async function startApplication(env) {
  const display = await ownDisplay();
  const s = await Session.start({ binary: app, env: { ...env, DISPLAY: display.display, LD_PRELOAD: sim } });
  const stop = async () => {
    await s.stop();
    display.stop();
  };
  try {
    await s.raw("POST", `/session/${s.id}/timeouts`, { script: 60_000 });
    await s.waitFor(async () => (await s.title()) === "HVN Duziro Configurator", { what: "title", timeout: 60_000 });
    // The first start's calibration wizard would cover the view.
    await run(s, () => localStorage.setItem("hvn_skip_wizard", "true"));
    await s.click(await button(s, "Connect", { timeout: 60_000 }));
    await s.waitFor(
      async () => (await run(s, () => document.querySelector('[aria-label="Edit the brake curve"]')?.disabled)) === false,
      { what: "the curve cards with the brake's signal", timeout: 60_000 },
    );
    const driverChildren = processTable().filter((p) => p.ppid === s.driver.pid && p.name.startsWith("hvn"));
    if (driverChildren.length !== 1) throw new Error("the application's process isn't found");
    return { s, root: driverChildren[0].pid, display: display.display, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

const hasFocus = (s) => run(s, () => document.hasFocus());

// The application's cores while a window of its own display has the focus.
async function unfocusedCores(application) {
  signalTree(application.root, "SIGCONT");
  let taken;
  const focused = new Promise((resolve) => (taken = resolve));
  const thief = startProgram(bare, ["focus"], { DISPLAY: application.display }, (line) => {
    if (line === "focused") taken();
  });
  try {
    await focused;
    await application.s.waitFor(async () => (await hasFocus(application.s)) === false, { what: "the window to lose the focus" });
    return await cores(application.root);
  } finally {
    signalTree(application.root, "SIGCONT");
    try {
      process.kill(thief.child.pid, "SIGTERM"); // gives the focus back
    } catch {
      // Ended already.
    }
    await thief.exited;
    await application.s.waitFor(() => hasFocus(application.s), { what: "the window to get the focus back" });
  }
}

async function focusedCores(application) {
  signalTree(application.root, "SIGCONT");
  await application.s.waitFor(() => hasFocus(application.s), { what: "the window to have the focus" });
  return cores(application.root);
}

async function measureRunning(compositing) {
  const env = compositing ? {} : { WEBKIT_DISABLE_COMPOSITING_MODE: "1" };
  const started = [];
  const stopAll = () => Promise.all(started.map((x) => x.stop()));
  try {
    const animate = await startBare("animate", env);
    started.push(animate);
    const poll = await startBare("poll", env);
    started.push(poll);
    const application = await startApplication(env);
    started.push(application);
    for (const x of started) signalTree(x.root, "SIGSTOP");
    const figures = { animate: [], focused: [], poll: [], unfocused: [] };
    for (let i = 0; i < runs; i++) {
      figures.animate.push(await cores(animate.root));
      figures.focused.push(await focusedCores(application));
      signalTree(application.root, "SIGSTOP");
      figures.poll.push(await cores(poll.root));
      figures.unfocused.push(await unfocusedCores(application));
      signalTree(application.root, "SIGSTOP");
    }
    for (const x of started) signalTree(x.root, "SIGCONT");
    return figures;
  } finally {
    for (const x of started) signalTree(x.root, "SIGCONT");
    await stopAll();
  }
}

async function main() {
  const none = { floor: [NaN], paint: [NaN], call: [NaN] };
  const idle = { animate: [NaN], focused: [NaN], poll: [NaN], unfocused: [NaN] };
  const startFigures = only === "running" ? none : await measureStarts();
  const off = only === "start" ? idle : await measureRunning(false);
  const on = only === "start" ? idle : await measureRunning(true);

  const ms = (x) => `${x.toFixed(0)} ms`;
  const core = (x) => x.toFixed(3);
  const ratio = (a, b) => `${(median(a) / median(b)).toFixed(2)}x`;
  console.log(`window cost against a bare GTK + WebKitGTK window, median (smallest to largest)`);
  console.log(`  start, ${starts} starts each:`);
  console.log(`    bare window, exec to its first frame: ${spread(startFigures.floor, ms)}`);
  console.log(`    application, exec to the start screen's first paint: ${spread(startFigures.paint, ms)}`);
  console.log(`    application, exec to its first back-end call: ${spread(startFigures.call, ms)}`);
  console.log(`  CPU per second (cores), ${runs} windows of ${seconds} s each: without compositing | with compositing`);
  const row = (label, key) => console.log(`    ${label}: ${spread(off[key], core)} | ${spread(on[key], core)}`);
  row("bare window, three numbers every animation frame", "animate");
  row("application, Calibration & Curves with live readings, focused", "focused");
  row("bare window, polling ten times a second", "poll");
  row("application, Calibration & Curves with live readings, unfocused", "unfocused");
  console.log("  ratios (goal): without compositing | with compositing");
  console.log(`    start to first paint / bare first frame: ${ratio(startFigures.paint, startFigures.floor)} (at most 1.2x)`);
  console.log(`    start to first back-end call / bare first frame: ${ratio(startFigures.call, startFigures.floor)}`);
  console.log(`    focused / bare window updating three numbers per frame: ${ratio(off.focused, off.animate)} | ${ratio(on.focused, on.animate)} (at most 1.5x)`);
  console.log(`    unfocused / bare window polling ten times a second: ${ratio(off.unfocused, off.poll)} | ${ratio(on.unfocused, on.poll)} (at most 1.2x)`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
