// What the application's window costs against its floor, bare GTK + WebKitGTK windows of the same
// default size (bench/floor/bare_window.cpp), measured side by side in one run (run by
// ./dev bench, not part of the tests):
//
//   HVN_E2E_APP=build/hvn-configurator-automation HVN_E2E_SIM=build/libhvn_pedal_sim.so \
//     HVN_BARE_WINDOW=build/bench/hvn_bare_window node bench/window_cost_bench.mjs
//
// - Start: exec to the start screen's first paint (the first animation frame after the page's
//   first render) and to its first back-end call, as the automation build reports them when
//   HVN_STARTUP_REPORT is set, against exec to the bare window's first frame. The two programs
//   start in turn, HVN_BENCH_STARTS (default 7) times each after one unmeasured start, once
//   without compositing and once with it.
// - Running: CPU time per second of the application and its web processes (from a cgroup of its
//   own where one can be made, else summed over its process tree from /proc) on the Calibration &
//   Curves view with the simulated pedal's moving readings (no call record), focused and
//   unfocused, against the bare window updating three numbers every animation frame (the
//   focused floor), the bare window polling one number ten times a second through a
//   script-message round trip, and the bare page rendering the view's three meters from such a
//   round trip (bench/floor/meters.html: the unfocused floors, held out of focus by a window of
//   their display as the application is). All run at once on displays of their own; each window
//   of HVN_BENCH_SECONDS (default 5) measures one of them while the others are stopped
//   (SIGSTOP), in turn, HVN_BENCH_RUNS (default 5) rounds. Once without compositing
//   (WEBKIT_DISABLE_COMPOSITING_MODE=1: software GL under Xvfb costs a bare window cores
//   otherwise, which would hide everything else) and once with it.
// Figures are medians (smallest to largest), each with the machine's load average over the last
// minute when its windows ended; the ratios of the medians come last. HVN_BENCH_ONLY=start or
// =running measures only that half.
import path from "node:path";
import { button, removeTempDirs, tempDir } from "../tests/e2e/webdriver.mjs";
import {
  benchPrograms,
  benchSessionBus,
  coresAndLoad,
  inPage as run,
  loadAverage,
  measureAlone,
  median,
  ownDisplay,
  signalTree,
  spread,
  startApplicationAlone,
  startBareWindow,
  startProgram,
} from "./bench_support.mjs";

const { app, sim, bare } = benchPrograms("app", "sim", "bare");
const starts = Number(process.env.HVN_BENCH_STARTS ?? 7);
const seconds = Number(process.env.HVN_BENCH_SECONDS ?? 5);
const runs = Number(process.env.HVN_BENCH_RUNS ?? 5);
const only = process.env.HVN_BENCH_ONLY ?? "";

// A fresh home, so every start of the application is its first.
function freshHome() {
  const home = tempDir("hvn-window-cost-bench-");
  return {
    HOME: home,
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_CONFIG_HOME: path.join(home, "config"),
  };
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

async function measureStarts(compositing) {
  const env = compositing ? {} : { WEBKIT_DISABLE_COMPOSITING_MODE: "1" };
  const display = await ownDisplay();
  const floor = [];
  const appStarts = [];
  try {
    for (let i = 0; i <= starts; i++) {
      const f = await timeStart(bare, ["first-frame"], { ...env, DISPLAY: display.display }, ["first-frame"]);
      const a = await timeStart(app, [], { ...env, DISPLAY: display.display, LD_PRELOAD: sim, HVN_STARTUP_REPORT: "1", ...freshHome() }, [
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
  return { floor, paint: appStarts.map((a) => a["first-paint"]), call: appStarts.map((a) => a["first-call"]), load: loadAverage() };
}

// ---- CPU while running -------------------------------------------------------------------------

// The application on the Calibration & Curves view with the simulated pedal's moving readings,
// stopped (SIGSTOP) once the view shows them.
async function startApplication(env) {
  const application = await startApplicationAlone({ app, sim, scenario: { record: false }, env, name: "window-cost" });
  try {
    const { s } = application;
    await s.click(await button(s, "Connect", { timeout: 60_000 }));
    await s.waitFor(
      async () => (await run(s, () => document.querySelector('[aria-label="Edit the brake curve"]')?.disabled)) === false,
      { what: "the curve cards with the brake's signal", timeout: 60_000 },
    );
  } catch (error) {
    await application.stop();
    throw error;
  }
  signalTree(application.root, "SIGSTOP");
  return application;
}

const hasFocus = (s) => run(s, () => document.hasFocus());

// A window of `display` that has the keyboard focus (bare window "focus") until it is stopped.
async function takeFocus(display) {
  let taken;
  const focused = new Promise((resolve) => (taken = resolve));
  const thief = startProgram(bare, ["focus"], { DISPLAY: display }, (line) => {
    if (line === "focused") taken();
  });
  await Promise.race([focused, thief.exited.then(() => Promise.reject(new Error("the focus window ended")))]);
  return thief;
}

const giveBack = async (thief) => {
  try {
    process.kill(thief.child.pid, "SIGTERM"); // gives the focus back
  } catch {
    // Ended already.
  }
  await thief.exited;
};

// The application while a window of its own display has the focus.
async function unfocused(application) {
  signalTree(application.root, "SIGCONT");
  let thief;
  try {
    thief = await takeFocus(application.display);
    await application.s.waitFor(async () => (await hasFocus(application.s)) === false, { what: "the window to lose the focus" });
    return await measureAlone(application, seconds);
  } finally {
    signalTree(application.root, "SIGCONT");
    if (thief) await giveBack(thief);
    try {
      await application.s.waitFor(() => hasFocus(application.s), { what: "the window to get the focus back" });
    } catch (error) {
      // What the driver and the application said is what tells a lost session from a slow one.
      throw new Error(`${error instanceof Error ? error.message : error}\nthe application's process ${alive(application.root) ? "runs" : "has ended"}; the driver's last words:\n${application.s.driverLog().slice(-4000)}`);
    }
    signalTree(application.root, "SIGSTOP");
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

async function focused(application) {
  signalTree(application.root, "SIGCONT");
  await application.s.waitFor(() => hasFocus(application.s), { what: "the window to have the focus" });
  return measureAlone(application, seconds);
}

async function measureRunning(compositing) {
  const env = compositing ? {} : { WEBKIT_DISABLE_COMPOSITING_MODE: "1" };
  const started = [];
  const thieves = [];
  try {
    const animate = await startBareWindow(bare, "animate", env);
    started.push(animate);
    // The unfocused figure's floors are out of focus as well, for the whole run: a web view out
    // of focus repaints its whole view about every ten seconds without compositing, which one
    // with the focus does not.
    const poll = await startBareWindow(bare, "poll", env);
    started.push(poll);
    const meters = await startBareWindow(bare, "meters", env);
    started.push(meters);
    for (const floor of [poll, meters]) {
      signalTree(floor.root, "SIGCONT");
      const thief = await takeFocus(floor.display);
      signalTree(floor.root, "SIGSTOP");
      thieves.push(thief);
    }
    const application = await startApplication(env);
    started.push(application);
    const figures = { animate: [], focused: [], poll: [], meters: [], unfocused: [] };
    for (let i = 0; i < runs; i++) {
      figures.animate.push(await measureAlone(animate, seconds));
      figures.focused.push(await focused(application));
      figures.poll.push(await measureAlone(poll, seconds));
      figures.meters.push(await measureAlone(meters, seconds));
      figures.unfocused.push(await unfocused(application));
    }
    return { figures, precise: started.every((x) => x.group) };
  } finally {
    await Promise.all(thieves.map(giveBack));
    await Promise.all(started.map((x) => x.stop()));
  }
}

async function main() {
  const bus = await benchSessionBus();
  const none = { floor: [NaN], paint: [NaN], call: [NaN], load: NaN };
  const nothing = { figures: null, precise: true };
  let startsOff, startsOn, off, on;
  try {
    startsOff = only === "running" ? none : await measureStarts(false);
    startsOn = only === "running" ? none : await measureStarts(true);
    off = only === "start" ? nothing : await measureRunning(false);
    on = only === "start" ? nothing : await measureRunning(true);
  } finally {
    bus.stop();
    removeTempDirs();
  }

  const ms = (x) => `${x.toFixed(0)} ms`;
  const ratio = (a, b) => `${(median(a.map((r) => r.cores)) / median(b.map((r) => r.cores))).toFixed(2)}x`;
  console.log(`window cost against bare GTK + WebKitGTK windows, median (smallest to largest)`);
  const startModes = [
    ["without compositing", startsOff],
    ["with compositing", startsOn],
  ];
  if (only !== "running") {
    for (const [label, f] of startModes) {
      console.log(`  start, ${label}, ${starts} starts each (load ${f.load.toFixed(2)} when they ended):`);
      console.log(`    bare window, exec to its first frame: ${spread(f.floor, ms)}`);
      console.log(`    application, exec to the start screen's first paint: ${spread(f.paint, ms)}`);
      console.log(`    application, exec to its first back-end call: ${spread(f.call, ms)}`);
    }
  }
  const startRatio = (f, key) => `${(median(f[key]) / median(f.floor)).toFixed(2)}x`;
  const startRatios = (key) => startModes.map(([label, f]) => `${startRatio(f, key)} ${label}`).join(" | ");
  if (off.figures) {
    for (const [label, measured] of [["without compositing", off], ["with compositing", on]]) {
      const f = measured.figures;
      console.log(`  CPU per second, ${runs} windows of ${seconds} s each, ${label}${measured.precise ? "" : " (from the process table's clock ticks)"}:`);
      console.log(`    bare window, three numbers every animation frame: ${coresAndLoad(f.animate)}`);
      console.log(`    application, Calibration & Curves with live readings, focused: ${coresAndLoad(f.focused)}`);
      console.log(`    bare window, one number polled ten times a second: ${coresAndLoad(f.poll)}`);
      console.log(`    bare page, the view's three meters polled ten times a second: ${coresAndLoad(f.meters)}`);
      console.log(`    application, Calibration & Curves with live readings, unfocused: ${coresAndLoad(f.unfocused)}`);
    }
  }
  console.log("  ratios (goal):");
  if (only !== "running") {
    console.log(`    start to first paint / bare first frame: ${startRatios("paint")} (at most 1.2x)`);
    console.log(`    start to first back-end call / bare first frame: ${startRatios("call")}`);
  }
  if (off.figures) {
    const both = (fn) => `${fn(off.figures)} without compositing | ${fn(on.figures)} with it`;
    console.log(`    focused / bare window updating three numbers per frame: ${both((f) => ratio(f.focused, f.animate))} (at most 1.5x)`);
    console.log(`    unfocused / bare window polling one number: ${both((f) => ratio(f.unfocused, f.poll))} (at most 1.2x)`);
    console.log(`    unfocused / bare page polling the three meters: ${both((f) => ratio(f.unfocused, f.meters))} (at most 1.1x)`);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
