// Benchmark of the live-readings loop in the real application window against the simulated pedal
// (run by ./dev bench, not part of the tests):
//
//   HVN_E2E_APP=build/hvn-configurator-automation HVN_E2E_SIM=build/libhvn_pedal_sim.so \
//     node bench/live_readings_bench.mjs
//
// HVN_BENCH_SECONDS (default 5) is the length of each measured window, HVN_BENCH_RUNS (default 3)
// how many windows each figure is the median of. Measured through the real bridge:
// - a tight loop of awaited read_live_values calls: calls per second and the mean round trip;
// - the synchronous part of a call (serialising the arguments and posting the message), from
//   calls issued back to back, and how fast the bridge answers calls that are all in flight;
// - the main-thread time each call costs in all, from the CPU time the kernel counts for the web
//   process's main thread (the page's JavaScript: sending, the answer's delivery and parsing, the
//   promise's settling) and for the application's main thread (the bridge's native side) over the
//   tight loop, less what they take in an idle window of the same length;
// - the dashboard's own loop: live readings the telemetry provider publishes per second.
import { readFileSync } from "node:fs";
import { benchPrograms, inPage as run, processTable, spread, startBenchWindow } from "./bench_support.mjs";

const { app, sim } = benchPrograms("app", "sim");
const seconds = Number(process.env.HVN_BENCH_SECONDS ?? 5);
const runs = Number(process.env.HVN_BENCH_RUNS ?? 3);

// Fixed readings and one input report queued by every live read, as in the back end's own live
// benchmark, so the figures differ from it only by the page and the bridge; nothing recorded.
const scenario = {
  live: { ch1: 2_000_000, ch2: 9_000_000, ch3: 1_500_000 },
  input: { mode: "per_live_read", count: 1 },
  record: false,
};

// In the page: awaited calls one after another for `ms`. The page's clock counts whole
// milliseconds here, so only totals over many calls are timed.
async function tightLoop(ms) {
  let calls = 0;
  let failures = 0;
  let lastError = null;
  const start = performance.now();
  const end = start + ms;
  while (performance.now() < end) {
    try {
      await window.__HVN__.invoke("read_live_values");
    } catch (error) {
      failures++;
      lastError = String(error);
    }
    calls++;
  }
  return { calls, elapsed: performance.now() - start, failures, lastError };
}

// In the page: the synchronous part of `count` calls issued back to back (serialising the
// arguments and posting the message), then the time until all of them have answered.
async function batch(count) {
  const answers = [];
  const start = performance.now();
  for (let i = 0; i < count; i++) answers.push(window.__HVN__.invoke("read_live_values").catch(() => null));
  const sent = performance.now();
  await Promise.all(answers);
  return { count, send: sent - start, total: performance.now() - start };
}

// In the page: the live readings the telemetry provider publishes per second on the dashboard,
// seen in the rendered tree.
function publications(ms) {
  const container = document.getElementById("root");
  const key = Object.keys(container).find((k) => k.startsWith("__reactContainer$"));
  const find = () => {
    const stack = [container[key].stateNode.current];
    while (stack.length > 0) {
      const fiber = stack.pop();
      const source = fiber.memoizedProps?.value;
      const value = source && typeof source.get === "function" && typeof source.subscribe === "function" ? source.get() : null;
      if (value && typeof value === "object" && "rawValues" in value && "gamepadValues" in value) return value;
      if (fiber.sibling) stack.push(fiber.sibling);
      if (fiber.child) stack.push(fiber.child);
    }
    return null;
  };
  return new Promise((resolve) => {
    let last = find();
    let changes = 0;
    const start = performance.now();
    const step = () => {
      const value = find();
      if (value !== last) {
        changes++;
        last = value;
      }
      if (performance.now() - start < ms) requestAnimationFrame(step);
      else resolve({ changes, elapsed: performance.now() - start });
    };
    requestAnimationFrame(step);
  });
}

// The main threads to watch: the application's (a child of the driver) and its web process's.
function mainThreads(driverPid) {
  const all = processTable();
  const appProcess = all.find((p) => p.ppid === driverPid && p.name.startsWith("hvn"));
  const web = appProcess && all.find((p) => p.ppid === appProcess.pid && p.name.startsWith("WebKitWebProc"));
  if (!appProcess || !web) throw new Error("the application or its web process isn't running");
  return { app: appProcess.pid, page: web.pid };
}

// Nanoseconds a thread has run on a CPU.
const cpuNs = (pid) => Number(readFileSync(`/proc/${pid}/task/${pid}/schedstat`, "utf8").split(" ")[0]);

// CPU time of both main threads (ms) while `work` runs, and the work's result.
async function cpuDuring(threads, work) {
  const before = { app: cpuNs(threads.app), page: cpuNs(threads.page) };
  const result = await work();
  return { result, app: (cpuNs(threads.app) - before.app) / 1e6, page: (cpuNs(threads.page) - before.page) / 1e6 };
}

const fixed = (x, digits = 1) => x.toFixed(digits);

async function main() {
  const { s, stop } = await startBenchWindow({ app, sim, scenario, seconds, name: "live" });
  try {
    // On the start screen nothing polls the pedal: the loop measured is the only one.
    await run(s, () => window.__HVN__.invoke("connect_device", { vid: 1155, pid: 42357 }));
    const answer = await run(s, () => window.__HVN__.invoke("read_live_values"));
    await run(s, tightLoop, 1000);

    const loops = [];
    for (let i = 0; i < runs; i++) loops.push(await run(s, tightLoop, seconds * 1000));
    const batches = [];
    for (let i = 0; i < runs; i++) batches.push(await run(s, batch, 5000));
    const threads = mainThreads(s.driver.pid);
    const costs = [];
    for (let i = 0; i < runs; i++) {
      const idle = await cpuDuring(threads, () => run(s, (ms) => new Promise((resolve) => setTimeout(resolve, ms)), seconds * 1000));
      const busy = await cpuDuring(threads, () => run(s, tightLoop, seconds * 1000));
      const { calls, elapsed } = busy.result;
      const scale = elapsed / (seconds * 1000);
      costs.push({ page: (busy.page - idle.page * scale) / calls, app: (busy.app - idle.app * scale) / calls });
    }

    // The dashboard's own loop, with the pedal opened from the start screen as a user would.
    await s.waitFor(async () => {
      for (const el of await s.findAll("button")) {
        if ((await s.text(el)).trim() === "Connect") {
          await s.click(el);
          return true;
        }
      }
      return false;
    }, { what: "the Connect button" });
    await s.waitFor(async () => (await s.url()) === "hvn://localhost/dashboard", { what: "the dashboard" });
    await new Promise((resolve) => setTimeout(resolve, 3000));
    const dashboard = [];
    for (let i = 0; i < runs; i++) dashboard.push(await run(s, publications, seconds * 1000));

    const failures = loops.reduce((n, l) => n + l.failures, 0);
    const us = (ms) => `${fixed(ms * 1000, 0)} µs`;
    const rate = (x) => `${fixed(x, 0)}/s`;
    const percent = (x) => `${fixed(x * 100)} %`;
    console.log(`live-readings loop through the real bridge, simulated pedal: median (smallest to largest) of ${runs} windows of ${seconds} s`);
    console.log(`  answer: ${JSON.stringify(answer).length} bytes of JSON`);
    console.log(`  tight loop, one call at a time: ${spread(loops.map((l) => (l.calls / l.elapsed) * 1000), rate)} calls; ` +
      `round trip ${spread(loops.map((l) => l.elapsed / l.calls), us)}` +
      (failures > 0 ? `; ${failures} failed, last: ${loops.find((l) => l.lastError)?.lastError}` : ""));
    console.log(`  synchronous part of a call, 5000 issued back to back: ${spread(batches.map((b) => b.send / b.count), us)}; ` +
      `all answered at ${spread(batches.map((b) => (b.count / b.total) * 1000), rate)} calls`);
    console.log(`  main-thread CPU time per call, all in: page ${spread(costs.map((c) => c.page), us)}, ` +
      `application ${spread(costs.map((c) => c.app), us)}`);
    console.log(`  dashboard loop: ${spread(dashboard.map((d) => (d.changes / d.elapsed) * 1000), rate)} ` +
      "live readings published (one per animation frame at most)");
  } finally {
    await stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
