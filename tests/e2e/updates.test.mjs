// The two updates in the real window against the fake server program (HVN_E2E_FAKE_SERVER):
// a pedal firmware update from the "Pedal Firmware" card's list, through the fake dfu-util that
// takes the simulated pedal away and brings it back with the version it wrote; and an application
// update offer, downloaded and its minisign signature verified, stopping before any installation,
// or installed over a stand-in AppImage that cannot be started.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { SERVER_PATH, declineStatistics, withServerApp } from "./configurator.test.mjs";
import { button, freePort, removeTempDir, tempDir } from "./webdriver.mjs";

const fakeServer = process.env.HVN_E2E_FAKE_SERVER;
const DATA_DIR_NAME = "com.halvorn.configurator";
const LOG_NAME = "HVN Duziro Configurator.log";

const textOf = async (s, css) => {
  const el = await s.find(css).catch(() => null);
  return el ? (await s.text(el)).trim() : "";
};

// ---- the firmware update ----

// What the simulated pedal runs at the start, and what the fake server's image of 2.5.0 carries.
const INSTALLED = "v2.4.0 (b7c41e09)";
const WRITTEN = "v2.5.0 (b1d2c3)";

// dfu-util's run from normal mode, held in the middle of writing until `release` exists.
function heldDfuRun(release) {
  const out = (line) => ({ out: line });
  return {
    steps: [
      out("dfu-util 0.11"),
      out(""),
      { err: "dfu-util: Warning: Invalid DFU suffix signature" },
      out("Opening DFU capable USB device..."),
      out("Device ID 0483:a575"),
      out("Run-Time device DFU version 011a"),
      out("Claiming USB DFU (Run-Time) Interface..."),
      out("Determining device status..."),
      out("DFU state(0) = appIDLE, status(0) = No error condition is present"),
      out("Device really in Run-Time Mode, send DFU detach request..."),
      out("Device will detach and reattach..."),
      out("Opening DFU USB Device..."),
      out("Claiming USB DFU Interface..."),
      out("DFU mode device DFU version 011a"),
      out("Device returned transfer size 1024"),
      out("Copying data from PC to DFU device"),
      { progress: [0, 12, 24, 36, 48], total: 204800 },
      { waitFile: release },
      { progress: [60, 72, 84, 96, 100], total: 204800 },
      out("DFU state(7) = dfuMANIFEST, status(0) = No error condition is present"),
      out("Done!"),
    ],
  };
}

const stepMark = async (s, step) => {
  const el = await s.find(`[data-testid="flash-progress"] [data-step="${step}"]`).catch(() => null);
  return el ? s.cmd("GET", `/element/${el}/attribute/data-mark`) : null;
};

async function firmwareUpdate(env) {
  const dir = tempDir("hvn-e2e-dfu-");
  const script = path.join(dir, "dfu-util.scenario.json");
  const release = path.join(dir, "go-on");
  const flashState = path.join(dir, "pedal-flash.json");
  writeFileSync(script, JSON.stringify({ runs: [heldDfuRun(release)] }));
  const fakes = path.join(path.dirname(env.app), "fakes");
  assert.ok(existsSync(path.join(fakes, "dfu-util")), "the fake dfu-util is built beside the application");

  const firmware = {
    base: SERVER_PATH,
    images: [
      { version: "2.5.0", channel: "stable", keyIndex: 1, notes: "Smoother brake response" },
      // Signed with the other key: not for this pedal, so not in its list.
      { version: "2.5.0", channel: "stable", keyIndex: 2, notes: "Smoother brake response" },
      { version: "2.3.1", channel: "stable", keyIndex: 1 },
    ],
  };
  const appEnv = {
    // The flasher finds dfu-util on the PATH when the installation has none of its own.
    PATH: `${fakes}:${process.env.PATH ?? "/usr/bin:/bin"}`,
    HVN_FAKE_DFU_SCENARIO: script,
    HVN_PEDAL_FLASH_STATE: flashState,
  };
  try {
    await runFirmwareUpdate(env, { firmware }, appEnv, { dir, release, flashState });
  } finally {
    removeTempDir(dir);
  }
}

async function runFirmwareUpdate(env, scenario, appEnv, { dir, release, flashState }) {
  await withServerApp(
    env,
    scenario,
    async (s) => {
      await s.navigate("hvn://localhost/dashboard/system");
      await declineStatistics(s);
      await s.waitFor(async () => (await textOf(s, '[data-testid="firmware-installed"]')) === INSTALLED, {
        what: "the pedal's firmware in the card",
      });
      const options = await s.waitFor(
        async () => {
          const texts = [];
          for (const el of await s.findAll('[data-testid="firmware-select"] option')) texts.push((await s.text(el)).trim());
          return texts.length ? texts : null;
        },
        { what: "the firmware list" },
      );
      assert.deepEqual(options, ["2.5.0 — recommended", "2.3.1"]);
      assert.equal(await textOf(s, '[data-testid="firmware-action"]'), "Update to 2.5.0");

      await s.click(await s.find('[data-testid="firmware-action"]'));
      await s.waitFor(async () => (await textOf(s, '[data-testid="flash-confirm"] h2')) === "Update the pedal to 2.5.0?", {
        what: "the confirmation",
      });
      await s.click(await button(s, "Update", { within: '[data-testid="flash-confirm"]' }));

      // Held in the middle of writing: the steps before are done, the write shows its percent, and
      // the pedal is away from the bus.
      const percent = await s.waitFor(
        async () => {
          if ((await stepMark(s, "write")) !== "running") return null;
          const match = /^Write the firmware\s*(\d+) %$/.exec(await textOf(s, '[data-testid="flash-progress"] [data-step="write"]'));
          return match && Number(match[1]) > 0 ? Number(match[1]) : null;
        },
        { what: "the write's progress" },
      );
      assert.ok(percent < 100, `the write is under way (${percent} %)`);
      for (const step of ["drivers", "download", "detach"]) assert.equal(await stepMark(s, step), "done", `${step} is done`);
      assert.equal(await stepMark(s, "verify"), "waiting");
      assert.match(await textOf(s, '[data-testid="flash-progress"] h2'), /^Updating the pedal to 2\.5\.0$/);
      assert.equal(JSON.parse(readFileSync(flashState, "utf8")).phase, "away");

      writeFileSync(release, "");
      await s.waitFor(
        async () => {
          const el = await s.find('[data-testid="flash-progress"]').catch(() => null);
          return el && (await s.cmd("GET", `/element/${el}/attribute/data-state-run`)) !== "running";
        },
        { what: "the end of the run" },
      );
      const dialog = await textOf(s, '[data-testid="flash-progress"]');
      assert.match(dialog, /Firmware updated/, dialog);
      assert.match(dialog, new RegExp(`The pedal runs firmware ${WRITTEN.replace(/[().]/g, "\\$&")}\\.`));
      for (const step of ["drivers", "download", "detach", "write", "restart", "verify"]) assert.equal(await stepMark(s, step), "done");

      await s.click(await button(s, "Details", { within: '[data-testid="flash-progress"]' }));
      const log = await s.waitFor(() => textOf(s, '[data-testid="flash-log"]'), { what: "the run's log" });
      assert.match(log, /^Downloaded firmware 2\.5\.0, \d+ bytes, sha256 [0-9a-f]{12}… checked\./m);
      assert.match(log, /^Done!$/m);

      // dfu-util was given the image the back end downloaded and checked, for this pedal.
      const calls = readFileSync(path.join(dir, "dfu-util.calls.jsonl"), "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l));
      assert.equal(calls.length, 1);
      const [args] = calls;
      assert.deepEqual(args.slice(0, 4), ["-d", "0483:a575,0483:ffff", "-a", "0"]);
      assert.equal(args[4], "-D");
      assert.ok(path.isAbsolute(args[5]) && existsSync(args[5]), `the image ${args[5]}`);

      await s.click(await button(s, "Close", { within: '[data-testid="flash-progress"]' }));
      await s.waitFor(async () => !(await s.find('[data-testid="flash-progress"]').catch(() => null)), { what: "the dialog to close" });
      await s.waitFor(async () => (await textOf(s, '[data-testid="firmware-installed"]')) === WRITTEN, {
        what: "the new firmware in the card",
      });
      await s.waitFor(async () => (await textOf(s, '[data-testid="firmware-version-row"] dd')) === WRITTEN, {
        what: "the new firmware in Software Information",
      });
      assert.equal(await textOf(s, '[data-testid="firmware-status"]'), "Your pedal has the newest firmware. Nothing to do.");
    },
    appEnv,
  );
}

// ---- the application update ----

const OFFERED = "9.1.0";
const NOTES = "Quicker start and a smoother brake curve";

// A key pair made by Debian's minisign for this run, and a signature with it.
function minisignKeys(dir) {
  const pub = path.join(dir, "update.pub");
  const sec = path.join(dir, "update.key");
  execFileSync("minisign", ["-G", "-W", "-f", "-p", pub, "-s", sec], { stdio: ["ignore", "ignore", "pipe"] });
  return {
    publicKey: readFileSync(pub, "utf8"),
    // The update file carries the standard base64 of the ".minisig" text.
    sign(file) {
      const sig = `${file}.minisig`;
      execFileSync("minisign", ["-S", "-q", "-s", sec, "-m", file, "-x", sig, "-t", `file:${path.basename(file)}`], {
        stdio: ["ignore", "ignore", "pipe"],
      });
      return readFileSync(sig).toString("base64");
    },
  };
}

async function appUpdate(env, { autoDownload, signedByOtherKey = false, restart = false }) {
  const dir = tempDir("hvn-e2e-update-");
  const keys = minisignKeys(dir);
  const otherDir = signedByOtherKey ? tempDir("hvn-e2e-other-key-") : null;
  const signer = otherDir ? minisignKeys(otherDir) : keys;
  try {
    await runAppUpdate(env, { autoDownload, signedByOtherKey, restart, dir, keys, signer });
  } finally {
    for (const d of [dir, otherDir]) if (d) removeTempDir(d);
  }
}

async function runAppUpdate(env, { autoDownload, signedByOtherKey, restart, dir, keys, signer }) {
  const packageName = `HVN_Duziro_Configurator-${OFFERED}-x86_64.AppImage`;
  const packageFile = path.join(dir, packageName);
  writeFileSync(packageFile, `stand-in image of build ${OFFERED} ${"9".repeat(200_000)}`);
  // The installation the application would update: it stays as it is, nothing is installed.
  const installed = path.join(dir, "Applications", "HVN_Duziro_Configurator-x86_64.AppImage");
  mkdirSync(path.dirname(installed), { recursive: true });
  writeFileSync(installed, "stand-in image of the running build");
  chmodSync(installed, 0o755);

  // Update files name their packages by absolute https address, so the port is chosen first.
  const port = await freePort();
  const packagePath = `/packages/${packageName}`;
  const updateFile = {
    version: OFFERED,
    notes: NOTES,
    pub_date: "2030-05-01T10:00:00Z",
    platforms: { "linux-x86_64-appimage": { url: `https://127.0.0.1:${port}${packagePath}`, signature: signer.sign(packageFile) } },
  };
  const scenario = {
    https: true,
    port,
    caDir: path.join(dir, "ca"),
    // The signed catalogue (no firmware, no withdrawn or security versions) lets a download start
    // by itself; the rollout file holds nothing back.
    firmware: { base: SERVER_PATH, images: [], apps: [] },
    routes: [
      { path: `${SERVER_PATH}/app/latest.json`, headers: { "Content-Type": "application/json" }, body: JSON.stringify(updateFile) },
      { path: packagePath, headers: { "Content-Type": "application/octet-stream" }, bodyFile: packageFile, chunkBytes: 65536 },
    ],
  };
  const dataHome = path.join(dir, "data");
  const data = path.join(dataHome, DATA_DIR_NAME);
  mkdirSync(data, { recursive: true });
  writeFileSync(path.join(data, "app-update.json"), JSON.stringify({ autoDownload, skipped: null }));
  // Statistics were declined on an earlier start: their prompt, which may open before or after the
  // offer, stays away.
  writeFileSync(path.join(data, "usage-statistics.json"), JSON.stringify({ consent: false }));
  const appEnv = {
    XDG_DATA_HOME: dataHome,
    HVN_AUTOMATION_CA_FILE: path.join(dir, "ca", "ca.pem"),
    HVN_AUTOMATION_UPDATER_PUBKEY: keys.publicKey,
    HVN_AUTOMATION_APPIMAGE: installed,
  };

  await withServerApp(
    env,
    scenario,
    async (s, server, base) => {
      await s.navigate("hvn://localhost/dashboard/system");
      const dialog = '[data-testid="update-dialog"]';
      await s.waitFor(() => s.find(dialog), { what: "the update dialog" });
      const offer = await textOf(s, dialog);
      assert.match(offer, /Software Update Available/);
      assert.match(offer, new RegExp(`Latest Version v${OFFERED.replace(/\./g, "\\.")}`));
      assert.match(offer, new RegExp(NOTES));

      if (!autoDownload) {
        // Offered, not fetched, until the user asks.
        assert.ok(!server.requests().some((r) => r.target === packagePath), "no download before the click");
        await s.click(await button(s, "Download and install", { within: dialog }));
      }

      const logFile = path.join(data, "logs", LOG_NAME);
      const logged = (line) =>
        s.waitFor(() => existsSync(logFile) && readFileSync(logFile, "utf8").includes(line), { what: `the log line "${line}"` });
      if (signedByOtherKey) {
        // Downloaded but not verified: the offer is withdrawn from the page, no restart offered.
        await s.waitFor(async () => !(await s.find(dialog).catch(() => null)), { what: "the offer to go" });
        const view = await s.waitFor(
          async () => {
            const v = (await s.exec(() => window.__HVN__.invoke("app_update_state"))).ok;
            return v.status.state === "refused" ? v : null;
          },
          { what: "the refused status" },
        );
        assert.deepEqual(view.status, { state: "refused", version: OFFERED });
        await logged(`App update: ${OFFERED} refused, its signature isn't HVN's: the signature was made with the key `);
        assert.equal(server.requests().filter((r) => r.method === "GET" && r.target === packagePath).length, 1);
        assert.ok(!(await s.bodyText()).includes("Restart to update"));
        assert.equal(readFileSync(installed, "utf8"), "stand-in image of the running build", "nothing was installed");
        return;
      }

      // Downloaded and verified: the dialog offers the restart into the new version.
      await button(s, "Restart to update", { within: dialog });
      assert.match(await textOf(s, dialog), /The app closes and starts again in the new version\./);
      const view = (await s.exec(() => window.__HVN__.invoke("app_update_state"))).ok;
      assert.equal(view.status.state, "ready");
      assert.equal(view.status.offer.version, OFFERED);
      assert.equal(view.kind, "appImage");

      await logged(`App update: ${OFFERED} downloaded and verified (`);
      const fetched = server.requests().filter((r) => r.method === "GET" && r.target === packagePath);
      assert.equal(fetched.length, 1, "the package was fetched once");
      assert.ok(server.requests().some((r) => r.target === `${base}/app/latest.json`));
      assert.equal(readFileSync(installed, "utf8"), "stand-in image of the running build", "nothing was installed");

      if (restart) {
        // The package goes in at the first press, but it is no program, so it cannot be started:
        // each press says so under the button, and only the first one installs.
        const sentence = `v${OFFERED} is installed, but the app couldn't start it. Close the app and start it again.`;
        const pressed = async (times) => {
          await s.click(await button(s, "Restart to update", { within: dialog }));
          await s.waitFor(
            () => (readFileSync(logFile, "utf8").split(`App update: ${OFFERED} is installed, but the app couldn't start it: `).length) > times,
            { what: `the start that failed at press ${times}` },
          );
          await s.waitFor(async () => (await textOf(s, `${dialog} [data-testid="restart-error"]`)) === sentence, { what: "the sentence" });
        };
        await pressed(1);
        assert.equal(readFileSync(installed, "utf8"), readFileSync(packageFile, "utf8"), "the package was installed");
        writeFileSync(installed, "installed, then looked at");
        await pressed(2);
        assert.equal(readFileSync(installed, "utf8"), "installed, then looked at", "no second install");
        assert.equal(readFileSync(logFile, "utf8").split(`App update: installing ${OFFERED}`).length, 2, "one install");
        const pending = JSON.parse(readFileSync(path.join(data, "pending-update.json"), "utf8"));
        assert.equal(pending.to, OFFERED);
        assert.equal((await s.exec(() => window.__HVN__.invoke("app_update_state"))).ok.status.state, "ready");
        return;
      }

      // "Later" keeps the downloaded update for the next start and gives the window back.
      await s.click(await button(s, "Later", { within: dialog }));
      await s.waitFor(async () => !(await s.find(dialog).catch(() => null)), { what: "the update dialog to close" });
      assert.ok(!(await s.find('[data-testid="stats-consent-prompt"]').catch(() => null)), "no statistics prompt");
      assert.equal((await s.exec(() => window.__HVN__.invoke("app_update_state"))).ok.status.state, "ready");
    },
    appEnv,
  );
}

const updateTests = {
  async "a firmware update from the list reaches the reconnected pedal, which reports the new version"(env) {
    await firmwareUpdate(env);
  },
};
for (const [name, options] of [
  ["is offered, downloaded and verified by itself", { autoDownload: true }],
  ["is offered, and downloaded and verified on the user's click", { autoDownload: false }],
  ["signed with another key is refused after its download", { autoDownload: false, signedByOtherKey: true }],
  ["installed but unable to start says so at every press, and is installed once", { autoDownload: true, restart: true }],
]) {
  updateTests[`an application update ${name}`] = (env) => appUpdate(env, options);
}

if (!fakeServer) console.log("skip updates.test.mjs: HVN_E2E_FAKE_SERVER names the fake server program");

export const tests = fakeServer ? updateTests : {};
