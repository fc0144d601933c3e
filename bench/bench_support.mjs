// @ts-check
// What the benchmarks in the real window share: the application started on a display of its own
// with a scenario of the simulated pedal, page calls that fail loudly, and the figures' format.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { removeTempDir, Session, startDisplay, startSessionBus, tempDir } from "../tests/e2e/webdriver.mjs";

// Starts `app` with `sim` on `scenario` under a display and a session bus of its own, with `env`
// added to its environment; page scripts may run for `seconds` plus a margin. Stop them all with
// `stop()`, which puts the display and the bus the process had back, so that another window can
// be started after it.
export async function startBenchWindow({ app, sim, scenario, seconds, name, env = {} }) {
  const had = { DISPLAY: process.env.DISPLAY, DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS };
  const display = await startDisplay();
  process.env.DISPLAY = display.display;
  const bus = await benchSessionBus();
  const folder = tempDir(`hvn-${name}-bench-`);
  const file = path.join(folder, "scenario.json");
  writeFileSync(file, JSON.stringify(scenario));
  /** @type {Session | null} */
  let s = null;
  const stop = async () => {
    await s?.stop();
    display.stop();
    bus.stop();
    removeTempDir(folder);
    for (const [key, value] of Object.entries(had)) {
      if (value === undefined) delete process.env[key];
      else process.env[key] = value;
    }
  };
  try {
    const session = await Session.start({ binary: app, env: { ...env, LD_PRELOAD: sim, HVN_PEDAL_SIM: file } });
    s = session;
    await session.raw("POST", `/session/${session.id}/timeouts`, { script: (seconds + 30) * 1000 });
    await session.waitFor(async () => (await session.title()) === "HVN Duziro Configurator", { what: "title" });
    return { s: session, stop };
  } catch (error) {
    await stop();
    throw error;
  }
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

// `root` and every process below it, from one reading of the process table.
export function processTree(root, table = processTable()) {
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

// Clock ticks the tree under `root` has used (threads that ended count too).
export const treeTicks = (root) => processTree(root).reduce((sum, p) => sum + p.ticks, 0);
export const TICKS_PER_SECOND = 100; // USER_HZ of /proc/<pid>/stat on Linux

export function signalTree(root, signal) {
  for (const p of processTree(root)) {
    try {
      process.kill(p.pid, signal);
    } catch {
      // Ended meanwhile.
    }
  }
}

// What names each program a window benchmark runs (./dev bench sets them all).
const PROGRAMS = {
  app: ["HVN_E2E_APP", "the application built with automation"],
  sim: ["HVN_E2E_SIM", "the simulated pedal library"],
  bare: ["HVN_BARE_WINDOW", "the bare window (hvn_bare_window)"],
  server: ["HVN_E2E_FAKE_SERVER", "the fake server program (hvn-fake-server)"],
};

/**
 * The programs `wanted` ("app", "sim", "bare", "server") from the environment; a missing one ends
 * the benchmark with a line saying what names each.
 * @param {...("app" | "sim" | "bare" | "server")} wanted
 * @returns {Record<string, string>}
 */
export function benchPrograms(...wanted) {
  /** @type {Record<string, string>} */
  const found = {};
  for (const name of wanted) found[name] = process.env[PROGRAMS[name][0]] ?? "";
  if (wanted.some((name) => !found[name])) {
    console.error(wanted.map((name) => `${PROGRAMS[name][0]} names ${PROGRAMS[name][1]}`).join(", "));
    process.exit(2);
  }
  return found;
}

// The machine's load average over the last minute, as /proc/loadavg gives it.
export const loadAverage = () => Number(readFileSync("/proc/loadavg", "utf8").split(" ")[0]);

// Unique and proportional set sizes of a process (bytes), from its smaps_rollup.
export function memoryOf(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  const kib = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, "m").exec(text)?.[1] ?? NaN) * 1024;
  return { uss: kib("Private_Clean") + kib("Private_Dirty"), pss: kib("Pss") };
}

// A display of its own for one program (startDisplay shares the one in DISPLAY when there is one).
export async function ownDisplay() {
  const shared = process.env.DISPLAY;
  delete process.env.DISPLAY;
  try {
    return await startDisplay();
  } finally {
    if (shared !== undefined) process.env.DISPLAY = shared;
  }
}

// A D-Bus session bus for everything the benchmark starts, so the buses the windows would start
// for themselves (and the accessibility bus behind them) end with the benchmark.
export async function benchSessionBus() {
  const bus = await startSessionBus();
  process.env.DBUS_SESSION_BUS_ADDRESS = bus.address;
  return bus;
}

// Starts `program` in a process group of its own; `lines` sees every line of its output.
export function startProgram(program, args, env, lines = () => {}) {
  const child = spawn(program, args, { env: { ...process.env, ...env }, stdio: ["pipe", "pipe", "pipe"], detached: true });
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

// The CPU time of a group of processes, to the nanosecond and with the threads and processes
// that ended counted: a cgroup of its own (the cpuacct controller of cgroup v1, or cgroup v2),
// which every process started through `launcher` joins before it runs, with all it starts. Null
// where the benchmark may make no cgroup (not root); figures then come from the process table's
// clock ticks.
export function cpuGroup(name) {
  const candidates = [
    { root: "/sys/fs/cgroup/cpuacct", read: (dir) => Number(readFileSync(`${dir}/cpuacct.usage`, "utf8")) },
    {
      root: "/sys/fs/cgroup/unified",
      read: (dir) => Number(/^usage_usec (\d+)/m.exec(readFileSync(`${dir}/cpu.stat`, "utf8"))?.[1]) * 1000,
    },
    {
      root: "/sys/fs/cgroup",
      read: (dir) => Number(/^usage_usec (\d+)/m.exec(readFileSync(`${dir}/cpu.stat`, "utf8"))?.[1]) * 1000,
    },
  ];
  for (const c of candidates) {
    const dir = `${c.root}/hvn-bench-${process.pid}-${name}`;
    try {
      if (!existsSync(`${c.root}/cgroup.procs`)) continue;
      mkdirSync(dir);
      if (!Number.isFinite(c.read(dir))) {
        rmdirSync(dir);
        continue;
      }
    } catch {
      continue;
    }
    return {
      launcher: ["/bin/sh", "-c", 'echo $$ > "$0" && exec "$@"', `${dir}/cgroup.procs`],
      ns: () => c.read(dir),
      // Once its processes have ended: the program's own has, its web and network processes may
      // still be on their way out, so an emptying group is waited for (up to 10 s).
      async remove() {
        const end = Date.now() + 10_000;
        for (;;) {
          try {
            rmdirSync(dir);
            return;
          } catch (error) {
            if (error?.code !== "EBUSY" || Date.now() > end) return; // the group goes with the machine
          }
          await sleep(50);
        }
      },
    };
  }
  return null;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The bare window (bench/floor) in `mode` on a display of its own, in a CPU group of its own;
// `count()` answers its round trips so far. Stopped (SIGSTOP) once its first frame is shown.
export async function startBareWindow(program, mode, env = {}) {
  const group = cpuGroup(`bare-${mode}`);
  const display = await ownDisplay();
  let shown;
  let counted = null;
  const ready = new Promise((resolve) => (shown = resolve));
  const command = [...(group?.launcher ?? []), program, mode];
  const proc = startProgram(command[0], command.slice(1), { ...env, DISPLAY: display.display }, (line) => {
    if (line.startsWith("first-frame ")) shown();
    const m = /^round-trips (\d+)$/.exec(line);
    if (m && counted) counted(Number(m[1]));
  });
  const stop = async () => {
    signalTree(proc.child.pid, "SIGCONT");
    await proc.stop();
    display.stop();
    await group?.remove();
  };
  try {
    await Promise.race([ready, proc.exited.then(() => Promise.reject(new Error(`the bare window (${mode}) ended`)))]);
  } catch (error) {
    await stop();
    throw error;
  }
  signalTree(proc.child.pid, "SIGSTOP");
  const count = () =>
    new Promise((resolve) => {
      counted = resolve;
      proc.child.stdin.write("count\n");
    });
  return { root: proc.child.pid, group, count, stop, display: display.display };
}

// The application under WebDriver on a display of its own and in a CPU group of its own, with
// the simulated pedal on `scenario`, once its window shows the start screen (the first start's
// calibration wizard is skipped). Its process is `root`.
export async function startApplicationAlone({ app, sim, scenario, env = {}, name }) {
  const group = cpuGroup(name);
  const display = await ownDisplay();
  const folder = tempDir(`hvn-${name}-bench-`);
  const file = path.join(folder, "scenario.json");
  writeFileSync(file, JSON.stringify(scenario));
  const s = await Session.start({
    binary: app,
    env: { ...env, DISPLAY: display.display, LD_PRELOAD: sim, HVN_PEDAL_SIM: file },
    launcher: group?.launcher ?? [],
  });
  const stop = async () => {
    if (root) signalTree(root, "SIGCONT");
    await s.stop();
    display.stop();
    await group?.remove();
    removeTempDir(folder);
  };
  let root = 0;
  try {
    await s.raw("POST", `/session/${s.id}/timeouts`, { script: 60_000 });
    await s.waitFor(async () => (await s.title()) === "HVN Duziro Configurator", { what: "title" });
    await inPage(s, () => localStorage.setItem("hvn_skip_wizard", "true"));
    const children = processTable().filter((p) => p.ppid === s.driver.pid);
    if (children.length !== 1) throw new Error("the application's process isn't found");
    root = children[0].pid;
  } catch (error) {
    await stop();
    throw error;
  }
  return { s, root, group, display: display.display, stop };
}

// Clock ticks of each process of the tree under `root`, by its role.
function ticksByRole(root) {
  const out = { program: 0, web: 0, other: 0 };
  for (const p of processTree(root)) {
    if (p.pid === root) out.program += p.ticks;
    else if (p.name.startsWith("WebKitWebProc")) out.web += p.ticks;
    else out.other += p.ticks;
  }
  return out;
}

// What `subject` ({root, group}, stopped) uses while it runs alone for `seconds` after a settling
// second: cores in all (from its CPU group when it has one, else from the process table), cores
// of the program and of its web processes (process table), the round trips it made meanwhile a
// second (`count` is asked before and after the window, outside it), and the machine's load
// average when the window ended. It is stopped again after.
export async function measureAlone(subject, seconds, count = async () => 0) {
  signalTree(subject.root, "SIGCONT");
  try {
    // Counting may cost the subject work of its own (a WebDriver call into the page), so the
    // count is taken before the second of settling and after the window, never inside it; the
    // rate is the count over the time between the two.
    const n0 = await count();
    const c0 = performance.now();
    await sleep(1000);
    const t0 = performance.now();
    const before = ticksByRole(subject.root);
    const ns0 = subject.group?.ns();
    await sleep(seconds * 1000);
    const ns1 = subject.group?.ns();
    const after = ticksByRole(subject.root);
    const elapsed = (performance.now() - t0) / 1000;
    const n1 = await count();
    const counted = (performance.now() - c0) / 1000;
    const role = (key) => (after[key] - before[key]) / TICKS_PER_SECOND / elapsed;
    const cores = subject.group ? (ns1 - ns0) / 1e9 / elapsed : role("program") + role("web") + role("other");
    return { cores, program: role("program"), web: role("web"), rate: (n1 - n0) / counted, load: loadAverage() };
  } finally {
    signalTree(subject.root, "SIGSTOP");
  }
}

// "0.0123 (0.0101 to 0.0150) cores; load 0.12 (0.05 to 0.30)" of a figure's windows.
export function coresAndLoad(rows) {
  const core = (x) => x.toFixed(4);
  return `${spread(rows.map((r) => r.cores), core)} cores; load ${spread(rows.map((r) => r.load), (x) => x.toFixed(2))}`;
}
