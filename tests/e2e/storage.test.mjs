// The page's stored data belongs to the application, not to the program's file name: the same
// local storage under every name the program is started by, and what an earlier version kept in
// a folder named after the program is there after the first start.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, symlinkSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { Session } from "./webdriver.mjs";

const ID = "com.halvorn.configurator";

// A window started by `binary` on the folders of `home`; `fn` runs with its session. The window
// has ended when this returns (the session's stop waits for its application to go), so the next
// one finds its storage at rest.
async function withWindow(binary, home, fn) {
  const s = await Session.start({
    binary,
    env: { XDG_DATA_HOME: path.join(home, "data"), XDG_CACHE_HOME: path.join(home, "cache") },
  });
  try {
    await s.waitFor(async () => (await s.title()) === "HVN Duziro Configurator", { what: "title" });
    return await fn(s);
  } finally {
    await s.stop();
  }
}

// Stores `value` under `key` and waits until the web view has written it to its storage folder.
async function store(s, home, key, value) {
  await s.exec((k, v) => localStorage.setItem(k, v), key, value);
  const file = path.join(home, "data", ID, "webview", "localstorage", "hvn_localhost_0.localstorage");
  // The web view keeps the values as UTF-16, in its database or the database's log.
  const bytes = Buffer.from(value, "utf16le");
  await s.waitFor(() => [file, `${file}-wal`].some((f) => existsSync(f) && readFileSync(f).includes(bytes)), {
    what: "the stored value on disk",
  });
}

const read = async (s, key) => (await s.exec((k) => localStorage.getItem(k), key)).ok;

export const tests = {
  async "the page's storage is the same whatever the program is called, and an earlier version's is carried over"({ app }) {
    const home = mkdtempSync(path.join(os.tmpdir(), "hvn-e2e-storage-"));
    try {
      // The program under the package's name and under a renamed copy's.
      const bin = path.join(home, "bin");
      mkdirSync(bin);
      const names = ["hvn-duziro-configurator", "my-pedal-tool"];
      for (const name of names) symlinkSync(app, path.join(bin, name));

      await withWindow(path.join(bin, names[0]), home, (s) => store(s, home, "e2e-theme", "stored-by-the-package"));
      const seen = await withWindow(path.join(bin, names[1]), home, (s) => read(s, "e2e-theme"));
      assert.equal(seen, "stored-by-the-package");
      for (const name of names) {
        assert.ok(!existsSync(path.join(home, "data", name)), `a data folder named ${name}`);
        assert.ok(!existsSync(path.join(home, "cache", name)), `a cache folder named ${name}`);
      }

      // What an earlier version left: the web view's own folders named after a build's program.
      renameSync(path.join(home, "data", ID, "webview"), path.join(home, "data", "hvn-configurator"));
      renameSync(path.join(home, "cache", ID, "webview"), path.join(home, "cache", "hvn-configurator"));
      const carried = await withWindow(path.join(bin, names[1]), home, (s) => read(s, "e2e-theme"));
      assert.equal(carried, "stored-by-the-package");
      assert.ok(!existsSync(path.join(home, "data", "hvn-configurator")), "the earlier folder was moved");
      assert.ok(existsSync(path.join(home, "cache", ID, "webview")), "the caches came along");
      const log = readFileSync(path.join(home, "data", ID, "logs", "HVN Duziro Configurator.log"), "utf8");
      assert.match(log, /\[hvn_shell::webview\]\[INFO\] Carried the page's stored data over from .*\/data\/hvn-configurator \(last used /);
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  },
};
