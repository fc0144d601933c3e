// The real application with the simulated pedal and the fake server program
// (HVN_E2E_FAKE_SERVER) as its configurator server: System & Diagnostics shows
// the simulator's pedal, and a diagnostics upload reaches the server with the home folder masked.
import assert from "node:assert/strict";
import { SERVER_PATH, declineStatistics, withServerApp } from "./configurator.test.mjs";
import { button } from "./webdriver.mjs";

const fakeServer = process.env.HVN_E2E_FAKE_SERVER;

// What the simulated pedal reports by default: its UID reduced to the support code, and its firmware.
const SUPPORT_CODE = "FF4D-AB8D-7B7C-B819";
const FIRMWARE = "v2.4.0 (b7c41e09)";
const RECEIPT = { code: "D-ABCD-EFGH", deleteKey: "e2e-delete-key", deleteAfter: "2027-03-16T00:00:00Z" };

const textOf = async (s, css) => {
  const el = await s.find(css);
  return el ? (await s.text(el)).trim() : "";
};

const systemTests = {
  async "System & Diagnostics shows the simulated pedal, and diagnostics reach the server with the home folder masked"(env) {
    const routes = [{ path: `${SERVER_PATH}/support/uploads`, method: "POST", status: 201, body: JSON.stringify(RECEIPT) }];
    await withServerApp(env, { routes }, async (s, server, base) => {
      await s.navigate("hvn://localhost/dashboard/system");
      await declineStatistics(s);
      await s.waitFor(async () => (await textOf(s, '[data-testid="firmware-version-row"] dd')) === FIRMWARE, {
        what: "the simulator's firmware",
      });
      await s.waitFor(async () => (await textOf(s, '[data-testid="support-code"]')) === SUPPORT_CODE, { what: "the support code" });

      // The home folder in both logs: the back end's log names the log folder, the page logs it too.
      await s.exec(() => window.__HVN__.invoke("open_system_log_folder").catch(() => null));
      await s.exec((home) => console.info(`[E2E] The home folder is ${home}/here`), s.home);

      await s.click(await button(s, "Send diagnostics to HVN"));
      await s.waitFor(() => s.find('[data-testid="diagnostics-part-systemLog"]'), { what: "the collected diagnostics" });
      await s.click(await button(s, "Send"));
      await s.waitFor(async () => (await textOf(s, '[data-testid="diagnostics-code"]')) === RECEIPT.code, { what: "the receipt" });

      // The upload as the fake server logged it.
      const upload = await s.waitFor(
        () => server.requests().find((r) => r.method === "POST" && r.target === `${base}/support/uploads`) ?? null,
        { what: "the upload at the server" },
      );
      assert.ok(!upload.body.includes(s.home), "the home folder is masked everywhere");
      const doc = JSON.parse(upload.body);
      assert.equal(doc.versions.os, "linux");
      assert.equal(doc.versions.firmwareVersion, "2.4.0");
      assert.equal(doc.parts.pedal.supportCode, SUPPORT_CODE);
      assert.match(doc.parts.systemLog, /Opening the log folder ~\/data\/com\.halvorn\.configurator\/logs/);
      assert.match(doc.parts.frontendLog, /\[E2E\] The home folder is ~\/here/);
      assert.ok(!doc.parts.pedal.settings.includes("37:00:45:00"), "no UID in the pedal settings");
      const stored = (await s.exec(() => localStorage.getItem("hvn_sent_diagnostics"))).ok;
      assert.equal(JSON.parse(stored)[0].code, RECEIPT.code);
    });
  },
};

if (!fakeServer) console.log("skip system.test.mjs: HVN_E2E_FAKE_SERVER names the fake server program");

export const tests = fakeServer ? systemTests : {};
