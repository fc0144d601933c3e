// A small WebDriver client for driving the real application window through WebKitWebDriver.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

// How long a test waits for what it waits for before it gives up: only a safety net for a test
// that would otherwise hang, never what decides a test on a busy machine.
export const WAIT_LIMIT_MS = 60_000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The temporary folders of the tests (the sessions' home folders, scenarios, downloads): every
// one is removed when its test ends, passed or failed (removeTempDirs, called by run.mjs), and
// at the latest when the run ends or is interrupted.
const tempDirs = new Set();

export function tempDir(prefix) {
  const dir = mkdtempSync(path.join(os.tmpdir(), prefix));
  tempDirs.add(dir);
  return dir;
}

export function removeTempDir(dir) {
  rmSync(dir, { recursive: true, force: true, maxRetries: 5 });
  tempDirs.delete(dir);
}

export function removeTempDirs() {
  for (const dir of [...tempDirs]) removeTempDir(dir);
}

// The processes on this machine whose command line holds `tag`, by pid.
function processesTagged(tag) {
  try {
    return execFileSync("pgrep", ["-f", "--", `${tag}( |$)`]).toString().split("\n").filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

// Waits until `child` has ended; ends it by its pid after `ms`.
async function ended(child, ms = 10_000) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exit = new Promise((resolve) => child.once("exit", resolve));
  const timer = setTimeout(() => child.kill("SIGKILL"), ms);
  await exit;
  clearTimeout(timer);
}

let sessions = 0;
// The sessions not stopped yet, for an interrupted run.
const live = new Set();

// For a run that is interrupted: ends every session's driver and application by their pids and
// removes every temporary folder, at once.
export function abandonAll() {
  for (const s of live) {
    s.driver.kill("SIGKILL");
    for (const pid of processesTagged(s.tag)) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {}
    }
  }
  live.clear();
  removeTempDirs();
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on("error", reject);
  });
}

// A display of our own: Xvfb picks a free display number itself and writes it out once it
// accepts clients, so a display another program holds is never taken for ours, and no window is
// opened before the server is up.
export async function startDisplay() {
  if (process.env.DISPLAY) return { display: process.env.DISPLAY, stop: () => {}, stopped: async () => {} };
  const proc = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  let errors = "";
  proc.stderr.on("data", (d) => (errors += d));
  const number = await new Promise((resolve, reject) => {
    let out = "";
    proc.stdio[3].on("data", (d) => {
      out += d;
      if (out.includes("\n")) resolve(out.trim());
    });
    proc.on("exit", (code) => reject(new Error(`Xvfb ended (${code}) before its display was up: ${errors}`)));
  });
  proc.stderr.removeAllListeners("data");
  proc.stderr.resume();
  return {
    display: `:${number}`,
    stop: () => proc.kill(),
    async stopped() {
      proc.kill();
      await ended(proc);
    },
  };
}

// A D-Bus session bus of the run's own, with a home of its own in the temporary folder. Without
// it the first window starts a bus for the display with that session's environment, and the
// services the bus starts (dconf, through which GTK writes its settings) live on and write into
// that session's home after it was removed.
export async function startSessionBus() {
  const home = mkdtempSync(path.join(os.tmpdir(), "hvn-e2e-bus-"));
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CACHE_HOME: path.join(home, "cache"),
  };
  const proc = spawn("dbus-daemon", ["--session", "--nofork", "--nopidfile", "--print-address=3"], {
    env,
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  let errors = "";
  proc.stderr.on("data", (d) => (errors += d));
  const address = await new Promise((resolve, reject) => {
    let out = "";
    proc.stdio[3].on("data", (d) => {
      out += d;
      if (out.includes("\n")) resolve(out.trim());
    });
    proc.on("exit", (code) => reject(new Error(`dbus-daemon ended (${code}) before its bus was up: ${errors}`)));
  });
  proc.stderr.removeAllListeners("data");
  proc.stderr.resume();
  return {
    address,
    // Ends the bus (the services it started end with it) and removes its home.
    stop() {
      proc.kill();
      rmSync(home, { recursive: true, force: true, maxRetries: 5 });
    },
    async stopped() {
      proc.kill();
      await ended(proc);
      rmSync(home, { recursive: true, force: true, maxRetries: 5 });
    },
  };
}

export class Session {
  // `launcher` (the benchmarks') is a command the driver is started through, e.g. one that puts
  // it and the application it starts into a group of processes of their own.
  static async start({ binary, args = [], env = {}, launcher = [] }) {
    const port = await freePort();
    const home = tempDir("hvn-e2e-");
    // A tag on the application's command line tells this session's process from any other.
    const tag = `--hvn-e2e-session=${process.pid}-${++sessions}`;
    const childEnv = {
      ...process.env,
      XDG_DATA_HOME: path.join(home, "data"),
      XDG_CACHE_HOME: path.join(home, "cache"),
      XDG_CONFIG_HOME: path.join(home, "config"),
      HOME: home,
      ...env,
    };
    const command = [...launcher, "WebKitWebDriver", `--port=${port}`];
    const driver = spawn(command[0], command.slice(1), { env: childEnv, stdio: ["ignore", "pipe", "pipe"] });
    let driverLog = "";
    driver.stdout.on("data", (d) => (driverLog += d));
    driver.stderr.on("data", (d) => (driverLog += d));
    const base = `http://127.0.0.1:${port}`;
    const s = new Session(base, driver, home, tag);
    live.add(s);
    s.driverLog = () => driverLog;
    try {
      const end = Date.now() + WAIT_LIMIT_MS;
      for (;;) {
        const ready = await fetch(`${base}/status`).then((r) => r.ok, () => false);
        if (ready) break;
        if (driver.exitCode !== null || Date.now() > end) throw new Error("WebKitWebDriver did not start");
        await sleep(100);
      }
      const res = await s.raw("POST", "/session", {
        capabilities: {
          alwaysMatch: {
            "webkitgtk:browserOptions": { binary, args: ["--automation", tag, ...args] },
          },
        },
      });
      s.id = res.sessionId;
    } catch (error) {
      // Without a session nobody would stop the driver (nor the application it may have started).
      await s.stop();
      throw new Error(`${error instanceof Error ? error.message : error}\n${driverLog}`);
    }
    return s;
  }

  constructor(base, driver, home, tag) {
    this.base = base;
    this.driver = driver;
    this.home = home;
    this.tag = tag;
  }

  async raw(method, url, body) {
    const r = await fetch(this.base + url, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      // A driver that never answers (a browser that never came up) fails the test, not hangs it.
      signal: AbortSignal.timeout(2 * WAIT_LIMIT_MS),
    });
    const j = await r.json();
    if (!r.ok) throw new Error(`${method} ${url}: ${JSON.stringify(j.value)}`);
    return j.value;
  }

  cmd(method, url, body) {
    return this.raw(method, `/session/${this.id}${url}`, body);
  }

  title() {
    return this.cmd("GET", "/title");
  }
  url() {
    return this.cmd("GET", "/url");
  }
  navigate(url) {
    return this.cmd("POST", "/url", { url });
  }
  // Runs `fn` (a function's source) in the page with `args`; `fn` returns a value or a promise.
  exec(fn, ...args) {
    return this.cmd("POST", "/execute/async", {
      script: `const done = arguments[arguments.length - 1];
        Promise.resolve((${fn})(...Array.from(arguments).slice(0, -1)))
          .then((v) => done({ ok: v }), (e) => done({ err: e instanceof Error ? String(e) : e }));`,
      args,
    });
  }
  async find(css) {
    const v = await this.cmd("POST", "/element", { using: "css selector", value: css });
    return v[ELEMENT];
  }
  async findAll(css) {
    const v = await this.cmd("POST", "/elements", { using: "css selector", value: css });
    return v.map((e) => e[ELEMENT]);
  }
  async text(el) {
    return this.cmd("GET", `/element/${el}/text`);
  }
  async click(el) {
    return this.cmd("POST", `/element/${el}/click`, {});
  }
  async waitFor(check, { timeout = WAIT_LIMIT_MS, interval = 100, what = "condition" } = {}) {
    const end = Date.now() + timeout;
    let last;
    while (Date.now() < end) {
      try {
        last = await check();
        if (last) return last;
      } catch (e) {
        last = e;
      }
      await new Promise((r) => setTimeout(r, interval));
    }
    throw new Error(`timed out waiting for ${what}: ${last}`);
  }
  async bodyText() {
    const r = await this.exec(() => document.body.innerText);
    return r.ok;
  }
  // Ends the session, the driver and the application, then removes the session's home folder.
  async stop() {
    if (this.id !== undefined) {
      try {
        await this.raw("DELETE", `/session/${this.id}`);
      } catch {}
    }
    // The driver ends the application after it answered: it is ended only once the application
    // has gone, or has not gone in a while. An application left over is ended by its pid, so
    // that nothing writes into the home folder once it is removed.
    await this.gone(10_000);
    this.driver.kill();
    await ended(this.driver);
    for (const signal of ["SIGTERM", "SIGKILL"]) {
      if (processesTagged(this.tag).length === 0) break;
      for (const pid of processesTagged(this.tag)) {
        try {
          process.kill(pid, signal);
        } catch {}
      }
      await this.gone(5_000);
    }
    removeTempDir(this.home);
    live.delete(this);
  }

  // Waits until the application of this session has ended, for at most `ms`.
  async gone(ms) {
    const end = Date.now() + ms;
    while (processesTagged(this.tag).length > 0 && Date.now() < end) await sleep(50);
  }
}

// The button whose text is `label` (or begins with it, with `prefix`), inside `within` when given,
// once the page shows it.
export function button(s, label, { within = "", prefix = false, timeout = WAIT_LIMIT_MS } = {}) {
  return s.waitFor(
    async () => {
      for (const el of await s.findAll(`${within} button`.trim())) {
        const text = (await s.text(el)).trim();
        if (prefix ? text.startsWith(label) : text === label) return el;
      }
      return null;
    },
    { what: `the button "${label}"`, timeout },
  );
}
