// A small WebDriver client for driving the real application window through WebKitWebDriver.
import { spawn } from "node:child_process";
import { mkdtempSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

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
  if (process.env.DISPLAY) return { display: process.env.DISPLAY, stop: () => {} };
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
  return { display: `:${number}`, stop: () => proc.kill() };
}

export class Session {
  static async start({ binary, args = [], env = {} }) {
    const port = await freePort();
    const home = mkdtempSync(path.join(os.tmpdir(), "hvn-e2e-"));
    const childEnv = {
      ...process.env,
      XDG_DATA_HOME: path.join(home, "data"),
      XDG_CACHE_HOME: path.join(home, "cache"),
      XDG_CONFIG_HOME: path.join(home, "config"),
      HOME: home,
      ...env,
    };
    const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env: childEnv, stdio: ["ignore", "pipe", "pipe"] });
    let driverLog = "";
    driver.stdout.on("data", (d) => (driverLog += d));
    driver.stderr.on("data", (d) => (driverLog += d));
    const base = `http://127.0.0.1:${port}`;
    for (let i = 0; i < 100; i++) {
      try {
        const r = await fetch(`${base}/status`);
        if (r.ok) break;
      } catch {}
      await new Promise((r) => setTimeout(r, 100));
    }
    const s = new Session(base, driver, home);
    s.driverLog = () => driverLog;
    try {
      const res = await s.raw("POST", "/session", {
        capabilities: {
          alwaysMatch: {
            "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] },
          },
        },
      });
      s.id = res.sessionId;
    } catch (error) {
      // Without a session nobody would stop the driver (nor the application it may have started).
      driver.kill();
      throw new Error(`${error instanceof Error ? error.message : error}\n${driverLog}`);
    }
    return s;
  }

  constructor(base, driver, home) {
    this.base = base;
    this.driver = driver;
    this.home = home;
  }

  async raw(method, url, body) {
    const r = await fetch(this.base + url, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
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
  async waitFor(check, { timeout = 15000, interval = 100, what = "condition" } = {}) {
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
  async stop() {
    try {
      await this.raw("DELETE", `/session/${this.id}`);
    } catch {}
    this.driver.kill();
  }
}

// The button whose text is `label` (or begins with it, with `prefix`), inside `within` when given,
// once the page shows it.
export function button(s, label, { within = "", prefix = false, timeout = 15000 } = {}) {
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
