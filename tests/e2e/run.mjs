// Runs every end-to-end test file (*.test.mjs here) against the real application window.
// Environment: HVN_E2E_APP, the automation build of the application; HVN_E2E_SIM, the simulated
// pedal library; HVN_E2E_FILTER, an optional substring of test names; HVN_E2E_FAKE_SERVER, the
// fake server program (the tests that need a configurator server are skipped without it). A test
// may set for the application HVN_AUTOMATION_SAVE_PATH (the save dialog then answers with that
// path instead of asking), HVN_AUTOMATION_SERVER_BASE (its configurator server),
// HVN_AUTOMATION_CA_FILE (the certificate authority of that server's https form),
// HVN_AUTOMATION_UPDATER_PUBKEY (the minisign public key text of application updates) and
// HVN_AUTOMATION_APPIMAGE (a stand-in AppImage the application update treats as its installation).
import { readdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { abandonAll, removeTempDirs, startDisplay, startSessionBus } from "./webdriver.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const app = process.env.HVN_E2E_APP;
if (!app) {
  console.error("HVN_E2E_APP names the application built with automation");
  process.exit(2);
}
const display = await startDisplay();
process.env.DISPLAY = display.display;
const bus = await startSessionBus();
process.env.DBUS_SESSION_BUS_ADDRESS = bus.address;
// A run that is interrupted or ends on an error leaves no window, driver, bus, display or
// temporary folder behind.
process.on("exit", () => {
  abandonAll();
  bus.stop();
  display.stop();
});
for (const [signal, code] of [["SIGINT", 130], ["SIGTERM", 143], ["SIGHUP", 129]]) process.on(signal, () => process.exit(code));
// The windows draw without the web view's compositor. Under Xvfb it draws with software GL, which
// costs cores at every frame: with it the windows of a full run took about 290 CPU-seconds, and on
// a machine busy with other tests they drew too few frames for a one-second Set Min capture.
process.env.WEBKIT_DISABLE_COMPOSITING_MODE = "1";

let passed = 0;
let failed = 0;
const filter = process.env.HVN_E2E_FILTER || "";
for (const file of readdirSync(here).filter((f) => f.endsWith(".test.mjs")).sort()) {
  const mod = await import(pathToFileURL(path.join(here, file)));
  for (const [name, fn] of Object.entries(mod.tests || {})) {
    const full = `${file}: ${name}`;
    if (!full.includes(filter)) continue;
    const started = Date.now();
    try {
      await fn({ app, sim: process.env.HVN_E2E_SIM });
      passed++;
      console.log(`ok   ${full} (${Date.now() - started} ms)`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${full}\n     ${String(e && e.stack ? e.stack : e).replace(/\n/g, "\n     ")}`);
    } finally {
      // What a test left in the temporary folder (a scenario, a session's home) goes with it.
      removeTempDirs();
    }
  }
}
await bus.stopped();
await display.stopped();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
