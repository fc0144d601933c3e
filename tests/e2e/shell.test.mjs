// The real application: its window, its embedded page and the page's calls into the back end.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { Session } from "./webdriver.mjs";

const logFileOf = (s) => path.join(s.home, "data", "com.halvorn.configurator", "logs", "HVN Duziro Configurator.log");
const logged = (s, text) => existsSync(logFileOf(s)) && readFileSync(logFileOf(s), "utf8").includes(text);

// Whether the display shows a window named `name` (a native dialog, which WebDriver can't see).
const windowShown = (name) => execFileSync("xwininfo", ["-root", "-tree"], { encoding: "utf8" }).includes(`"${name}"`);

export const tests = {
  async "the window shows the embedded page and its calls reach the back end"({ app }) {
    const s = await Session.start({ binary: app });
    try {
      await s.waitFor(async () => (await s.title()) === "HVN Duziro Configurator", { what: "title" });
      const url = await s.url();
      assert.ok(url.startsWith("hvn://localhost/"), url);
      // The window opens the page at its root, so the page's router starts on the start screen
      // itself rather than through the redirect of an unknown path.
      const opened = await s.exec(() => performance.getEntriesByType("navigation")[0]?.name ?? null);
      assert.equal(opened.ok, "hvn://localhost/");
      const platform = await s.exec(() => window.__HVN__.invoke("platform_info"));
      assert.deepEqual(platform, { ok: { os: "linux", steamos: false } });
      const server = await s.exec(() => window.__HVN__.invoke("server_info"));
      assert.deepEqual(server.ok, { url: null, kind: "none", problem: "This build has no HVN server configured" });
      const missing = await s.exec(() => window.__HVN__.invoke("save_file", {}));
      assert.equal(missing.err, "invalid args `suggestedName` for command `save_file`: command save_file missing required key suggestedName");
      const unknown = await s.exec(() => window.__HVN__.invoke("Save_File", {}));
      assert.equal(unknown.err, "Command Save_File not found");
      const version = await s.exec(() => window.__HVN__.shell("app", "version"));
      assert.deepEqual(version, { ok: "1.2.3" });
    } finally {
      await s.stop();
    }
  },

  async "a reload on a deep route comes back on the same route"({ app }) {
    const s = await Session.start({ binary: app });
    try {
      await s.waitFor(async () => (await s.title()) === "HVN Duziro Configurator", { what: "title" });
      await s.navigate("hvn://localhost/dashboard/system");
      await s.waitFor(async () => (await s.url()) === "hvn://localhost/dashboard/system", { what: "route" });
      assert.equal(await s.title(), "HVN Duziro Configurator");
      // Leaving the application's own origin is refused: the refusal is logged, the page stays.
      await s.exec(() => {
        window.location.href = "https://example.invalid/";
      });
      await s.waitFor(() => logged(s, "Refused navigation to https://example.invalid/"), { what: "the refused navigation in the log" });
      assert.ok((await s.url()).startsWith("hvn://localhost/"));
    } finally {
      await s.stop();
    }
  },
};


tests["the page's own calls reach the back end: version, console forwarding and log file"] = async ({ app }) => {
  const s = await Session.start({ binary: app });
  try {
    await s.waitFor(async () => (await s.title()) === "HVN Duziro Configurator", { what: "title" });
    await s.navigate("hvn://localhost/dashboard/system");
    const version = await s.waitFor(async () => {
      const el = await s.find('[data-testid="app-version"]');
      const t = await s.text(el);
      return t.includes("1.2.3") ? t : null;
    }, { what: "the version from the shell" });
    assert.match(version, /HVN Config v1\.2\.3/i);
    // A console line of the page is forwarded to the back end's log file.
    await s.exec(() => console.warn("[E2E] forwarded line"));
    const line = await s.waitFor(() => {
      const text = readFileSync(logFileOf(s), "utf8");
      return text.split("\n").find((l) => l.includes("[E2E] forwarded line"));
    }, { what: "the forwarded log line" });
    assert.match(line, /^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[webview(::[^\]]*)?\]\[WARN\] \[E2E\] forwarded line/);
  } finally {
    await s.stop();
  }
};

tests["closing the window while a command is still running ends the application"] = async ({ app }) => {
  // A tag of this run on the command line tells our process from any other instance.
  const tag = `e2e-run-${process.pid}-${Date.now()}`;
  const running = () => {
    try {
      return execFileSync("pgrep", ["-f", tag]).toString().trim().split("\n").filter(Boolean);
    } catch {
      return [];
    }
  };
  const s = await Session.start({ binary: app, args: [`--${tag}`] });
  try {
    await s.waitFor(async () => (await s.title()) === "HVN Duziro Configurator", { what: "title" });
    assert.ok(running().length > 0);
    // The save dialog waits on the blocking pool until the user answers; nobody will.
    assert.ok(!windowShown("Save"), "no save dialog before the call");
    await s.exec(() => {
      window.__HVN__.invoke("save_file", { suggestedName: "x.txt", filterName: "Text", extensions: ["txt"], contents: "x" });
      return true;
    });
    await s.waitFor(() => windowShown("Save"), { what: "the save dialog" });
    // The window may close before the driver has the script's answer, which then comes back as
    // an error: whether the window's close ended the application is what tells.
    await s
      .exec(() => {
        setTimeout(() => window.__HVN__.shell("window", "destroy"), 10);
        return true;
      })
      .catch(() => null);
    await s.waitFor(() => running().length === 0, { what: "the application to exit" });
  } finally {
    await s.stop();
  }
};
