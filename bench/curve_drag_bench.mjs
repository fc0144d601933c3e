// Benchmark of a node drag in the curve editor, in the real application window against the
// simulated pedal (run by ./dev bench, not part of the tests):
//
//   HVN_E2E_APP=build/hvn-configurator-automation HVN_E2E_SIM=build/libhvn_pedal_sim.so \
//     node bench/curve_drag_bench.mjs
//
// The brake's editor is opened on 17 nodes with the live marker on the curve (the pedal is
// polled as usual), and the middle node is dragged up and down by pointer moves every 8 ms
// (a 125 Hz mouse) for HVN_BENCH_SECONDS (default 5), HVN_BENCH_RUNS (default 3) times. Figures,
// median (smallest to largest run):
// - frames per second the page drew while dragging (animation frames);
// - main-thread time per pointer move: from the event's dispatch to the end of its handling,
//   which includes moving the node, its neighbours, both paths, the labels and the marker;
// - the longest gap between two frames.
import { button } from "../tests/e2e/webdriver.mjs";
import { benchPrograms, inPage as run, spread, startBenchWindow } from "./bench_support.mjs";

const { app, sim } = benchPrograms("app", "sim");
const seconds = Number(process.env.HVN_BENCH_SECONDS ?? 5);
const runs = Number(process.env.HVN_BENCH_RUNS ?? 3);
const scenario = { live: { ch1: 2_000_000, ch2: 9_600_000, ch3: 1_500_000 }, record: false };

// In the page: drags the middle node with synthetic pointer events (the drawing takes pointers
// it cannot capture too) and measures. Listeners on the window see each event before and after
// the page's own handling, which React attaches to the root.
function drag(ms) {
  return new Promise((resolve, reject) => {
    const svg = document.querySelector('[data-testid="curve-canvas"]');
    const node = document.querySelector('[data-testid="curve-editor"] [data-node="8"]');
    if (!svg || !node) return reject(new Error("the editor is not open"));
    const box = svg.getBoundingClientRect();
    const at = node.getBoundingClientRect();
    const x = at.left + at.width / 2;
    const y0 = at.top + at.height / 2;
    const moves = [];
    let started = 0;
    const before = () => (started = performance.now());
    const after = () => moves.push(performance.now() - started);
    window.addEventListener("pointermove", before, true);
    window.addEventListener("pointermove", after, false);
    const frames = [];
    let frame = requestAnimationFrame(function tick(t) {
      frames.push(t);
      frame = requestAnimationFrame(tick);
    });
    const event = (type, target, y) =>
      target.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: 7, pointerType: "mouse", button: 0, buttons: 1, clientX: x, clientY: y }));
    event("pointerdown", node, y0);
    const start = performance.now();
    let i = 0;
    const timer = setInterval(() => {
      const elapsed = performance.now() - start;
      if (elapsed >= ms) {
        clearInterval(timer);
        event("pointerup", svg, y0);
        cancelAnimationFrame(frame);
        window.removeEventListener("pointermove", before, true);
        window.removeEventListener("pointermove", after, false);
        const gaps = frames.slice(1).map((t, k) => t - frames[k]);
        moves.sort((a, b) => a - b);
        resolve({
          fps: (frames.length - 1) / ((frames[frames.length - 1] - frames[0]) / 1000),
          moves: moves.length,
          meanMove: moves.reduce((a, b) => a + b, 0) / moves.length,
          p95Move: moves[Math.floor(moves.length * 0.95)],
          longestGap: Math.max(...gaps),
        });
        return;
      }
      // Up and down over a third of the drawing, once a second.
      const y = y0 - Math.sin((i++ * 8 * 2 * Math.PI) / 1000) * (box.height / 3);
      event("pointermove", svg, y);
    }, 8);
  });
}

async function main() {
  const { s, stop } = await startBenchWindow({ app, sim, scenario, seconds, name: "drag" });
  try {
    // The first start's calibration wizard would cover the view.
    await run(s, () => localStorage.setItem("hvn_skip_wizard", "true"));
    await s.click(await button(s, "Connect"));
    const edit = await s.waitFor(() => s.find('[aria-label="Edit the brake curve"]'), { what: "the curve cards", timeout: 30_000 });
    await s.waitFor(async () => (await run(s, () => document.querySelector('[aria-label="Edit the brake curve"]')?.disabled)) === false, {
      what: "the brake's signal",
    });
    await s.click(edit);
    await s.waitFor(() => run(s, () => document.querySelector('[data-testid="live-marker"]') !== null), { what: "the live marker" });
    await run(s, drag, 1000);
    const results = [];
    for (let i = 0; i < runs; i++) results.push(await run(s, drag, seconds * 1000));
    const ms = (x) => `${x.toFixed(2)} ms`;
    console.log(`curve editor node drag, 17 nodes with the live marker, real window: median (smallest to largest) of ${runs} runs of ${seconds} s`);
    console.log(`  frames: ${spread(results.map((r) => r.fps), (x) => `${x.toFixed(1)}/s`)}; longest gap ${spread(results.map((r) => r.longestGap), ms)}`);
    console.log(`  main-thread time per pointer move: mean ${spread(results.map((r) => r.meanMove), ms)}, 95th percentile ${spread(results.map((r) => r.p95Move), ms)}`);
    console.log(`  pointer moves per run: ${spread(results.map((r) => r.moves), (x) => String(x))}`);
  } finally {
    await stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
