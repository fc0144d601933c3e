// Benchmark of the switches between the dashboard's views in the real application window while
// the simulated pedal streams live readings (run by ./dev bench, not part of the tests):
//
//   HVN_E2E_APP=build/hvn-configurator-automation HVN_E2E_SIM=build/libhvn_pedal_sim.so \
//     HVN_E2E_FAKE_SERVER=build/hvn-fake-server node bench/view_switch_bench.mjs
//
// The fake server program answers as the configurator server, so that the sidebar offers
// Mechanical Setup. The simulated pedal's readings move (its default), as a pedal's do: a view
// whose live displays select a value re-renders at each reading, which fixed readings would
// spare it. Each view is visited once first (Mechanical Setup's script and style sheet arrive at
// its first visit), then the sidebar's entries are clicked in a round that takes every ordered
// pair of the four views once, HVN_BENCH_RUNS (default 5) rounds, once without compositing and
// once with it. Each switch is timed in the page: from the click's event to the moment the target
// view's root is in the document and the previous view's is not (a mutation observer). Figures:
// the median and the largest of each pair's switches, the frames the page drew a second
// meanwhile (with the focus, the page reads the pedal once a frame), and the load average.
import { declineStatistics, SERVER_PATH } from "../tests/e2e/configurator.test.mjs";
import { startFakeServer } from "../tests/fake_server/fake-server.mjs";
import { button } from "../tests/e2e/webdriver.mjs";
import { watchNextSwitch } from "../web/tests/browser/helpers.mjs";
import { benchPrograms, inPage as run, loadAverage, median, startBenchWindow } from "./bench_support.mjs";

const { app, sim, server: fakeServer } = benchPrograms("app", "sim", "server");
const runs = Number(process.env.HVN_BENCH_RUNS ?? 5);
const scenario = { record: false };
// The longest a switch may take before the benchmark gives up on it.
const SWITCH_LIMIT_S = 30;
// What a view does right after it is drawn (its first readings, its requests) settles before the
// next click.
const SETTLE_MS = 500;

const VIEWS = {
  calibration: { entry: "Calibration & Curves", root: "calibration-curves-view" },
  mechanical: { entry: "Mechanical Setup", root: "mechanical-setup-view" },
  travel: { entry: "Travel Analyzer (Beta)", root: "travel-analyzer-view" },
  system: { entry: "System & Diagnostics", root: "system-diagnostics-view" },
};
/** @typedef {keyof typeof VIEWS} View */
/** @type {View[]} */
const NAMES = /** @type {View[]} */ (Object.keys(VIEWS));
// A round through every ordered pair of the four views once, from Calibration & Curves back to it.
/** @type {View[]} */
const ROUND = ["calibration", "mechanical", "travel", "system", "calibration", "travel", "mechanical", "system", "travel", "calibration", "system", "mechanical", "calibration"];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// In the page: counts the animation frames from now on; `window.__benchFrames()` answers them a
// second and stops.
function countFrames() {
  const start = performance.now();
  let frames = 0;
  let frame = requestAnimationFrame(function tick() {
    frames++;
    frame = requestAnimationFrame(tick);
  });
  window.__benchFrames = () => {
    cancelAnimationFrame(frame);
    return frames / ((performance.now() - start) / 1000);
  };
  return true;
}

// The sidebar's entry `name`, once it is there.
function sidebarEntry(s, name) {
  return s.waitFor(
    async () => {
      for (const el of await s.findAll('[data-testid="sidebar-entries"] li a')) if ((await s.text(el)).trim() === name) return el;
      return null;
    },
    { what: `the sidebar entry "${name}"` },
  );
}

const shown = (s, view) =>
  s.waitFor(() => run(s, (id) => document.querySelector(`[data-testid="${id}"]`) !== null, VIEWS[view].root), { what: VIEWS[view].entry });

// Clicks `to`'s entry on `from` and answers how long the switch took in the page (ms).
async function timeSwitch(s, from, to) {
  const entry = await sidebarEntry(s, VIEWS[to].entry);
  await run(s, watchNextSwitch, [VIEWS[to].root, VIEWS[from].root]);
  await s.click(entry);
  return await run(s, () => window.__viewSwitch);
}

// One window (with compositing or without) through the rounds: the switches' times by pair
// ("from>to"), the frames a second meanwhile and the load average before and after.
async function measure(server, compositing) {
  const { s, stop } = await startBenchWindow({
    app,
    sim,
    scenario,
    seconds: SWITCH_LIMIT_S,
    name: "view-switch",
    env: {
      HVN_AUTOMATION_SERVER_BASE: `${server.origin}${SERVER_PATH}`,
      ...(compositing ? {} : { WEBKIT_DISABLE_COMPOSITING_MODE: "1" }),
    },
  });
  try {
    // The first start's calibration wizard would cover the view.
    await run(s, () => localStorage.setItem("hvn_skip_wizard", "true"));
    // A build with a server asks once about usage statistics, over every screen.
    await declineStatistics(s);
    await s.click(await button(s, "Connect"));
    await shown(s, "calibration");
    await s.waitFor(() => run(s, () => document.querySelector('[aria-label="Edit the brake curve"]')?.disabled === false), {
      what: "the brake's signal",
    });
    // Every view once, Mechanical Setup's files with it.
    for (const view of ["mechanical", "travel", "system", "calibration"]) {
      await s.click(await sidebarEntry(s, VIEWS[view].entry));
      await shown(s, view);
      await sleep(SETTLE_MS);
    }
    // Out of focus the page would read the pedal a few times a second only.
    if (!(await run(s, () => document.hasFocus()))) throw new Error("the window hasn't the focus");

    const loadBefore = loadAverage();
    await run(s, countFrames);
    /** @type {Map<string, number[]>} */
    const took = new Map();
    for (let i = 0; i < runs; i++) {
      for (let k = 1; k < ROUND.length; k++) {
        const key = `${ROUND[k - 1]}>${ROUND[k]}`;
        took.set(key, [...(took.get(key) ?? []), await timeSwitch(s, ROUND[k - 1], ROUND[k])]);
        await sleep(SETTLE_MS);
      }
    }
    const fps = await run(s, () => window.__benchFrames());
    if (!(await run(s, () => document.hasFocus()))) throw new Error("the window lost the focus");
    return { took, fps, loadBefore, loadAfter: loadAverage() };
  } finally {
    await stop();
  }
}

function report(label, { took, fps, loadBefore, loadAfter }) {
  const ms = (x) => `${x.toFixed(0)} ms`.padStart(7);
  console.log(`  ${label}: frames ${fps.toFixed(1)}/s; load average ${loadBefore.toFixed(2)} before, ${loadAfter.toFixed(2)} after`);
  const width = Math.max(...NAMES.map((v) => VIEWS[v].entry.length)) * 2 + 4;
  for (const from of NAMES) {
    for (const to of NAMES) {
      if (from === to) continue;
      const xs = took.get(`${from}>${to}`) ?? [];
      console.log(`    ${`${VIEWS[from].entry} to ${VIEWS[to].entry}`.padEnd(width)} median ${ms(median(xs))}, largest ${ms(Math.max(...xs))}`);
    }
  }
  const all = [...took.values()].flat();
  console.log(`    all ${all.length} switches: median ${median(all).toFixed(0)} ms, largest ${Math.max(...all).toFixed(0)} ms`);
}

async function main() {
  const server = await startFakeServer(fakeServer, { configurator: { base: SERVER_PATH } });
  try {
    const off = await measure(server, false);
    const on = await measure(server, true);
    console.log(`view switches by a click on the sidebar, real window, the pedal streaming: median and largest of ${runs} switches a pair, from the click to the view in the document`);
    report("without compositing", off);
    report("with compositing", on);
  } finally {
    await server.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
