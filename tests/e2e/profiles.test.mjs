// Profile files in the real window with the simulated pedal: a profile exported through the back
// end's save_file lands on disk (the automation build's save dialog answers with the path in
// HVN_AUTOMATION_SAVE_PATH), and that file imported and applied puts the same curves on the pedal.
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { Session, button, tempDir } from "./webdriver.mjs";

const curve = (f) => Array.from({ length: 17 }, (_, i) => Math.max(0, Math.min(65535, Math.round(f(i)))));
const CLUTCH = curve((i) => (i / 16) ** 2 * 65535);
const BRAKE = curve((i) => Math.sqrt(i / 16) * 65535);
const THROTTLE = curve((i) => (i / 16) * 60000 + 100);
const LINEAR = curve((i) => (i / 16) * 65535);

const shown = (s, css) => s.waitFor(() => s.find(css), { what: css });

// A pedal command through the bridge, as the page calls it.
async function pedal(s, cmd, args = {}) {
  const { ok, err } = await s.exec((c, a) => window.__HVN__.invoke(c, a), cmd, args);
  if (err !== undefined) throw new Error(`${cmd}: ${JSON.stringify(err)}`);
  return ok;
}

export const tests = {
  async "a profile exported to a file and imported back puts the same curves on the pedal"({ app, sim }) {
    assert.ok(sim, "HVN_E2E_SIM names the simulated pedal library");
    const dir = tempDir("hvn-e2e-profile-");
    const scenario = path.join(dir, "scenario.json");
    writeFileSync(scenario, "{}");
    const saved = path.join(dir, "exported.hvn");
    const s = await Session.start({ binary: app, env: { LD_PRELOAD: sim, HVN_PEDAL_SIM: scenario, HVN_AUTOMATION_SAVE_PATH: saved } });
    try {
      await s.waitFor(async () => (await s.title()) === "HVN Duziro Configurator", { what: "title" });
      await shown(s, '[data-testid="start-screen"]');
      // The pedal's profile 1 holds a curve of its own on each channel, in the pedal's order.
      await s.exec(() => localStorage.setItem("hvn_skip_wizard", "true"));
      await pedal(s, "connect_device", { vid: 1155, pid: 42357 });
      await pedal(s, "write_curve", { slot: 1, accelerator: CLUTCH, brake: BRAKE, clutch: THROTTLE });
      await s.click(await button(s, "Connect"));
      await shown(s, '[data-testid="profile-management"]');

      await s.click(await button(s, "Export"));
      await s.click(await button(s, "Save to File"));
      await s.waitFor(() => existsSync(saved), { what: "the exported file" });
      const text = readFileSync(saved, "utf8");
      const file = JSON.parse(text);
      assert.equal(text, JSON.stringify(file, null, 2));
      assert.equal(file.type, "hvn_profile");
      assert.deepEqual(Object.keys(file.metadata), ["fileVersion", "createdAt", "generator", "profileName"]);
      assert.deepEqual(file.software, { clutch: { curve: CLUTCH }, brake: { curve: BRAKE }, throttle: { curve: THROTTLE } });
      assert.deepEqual(file.hardware, {});

      // Profile 2 holds the plain curves; the file goes there.
      assert.deepEqual((await pedal(s, "read_curve", { slot: 2 })).accelerator, LINEAR);
      await s.click(await button(s, "Profiles"));
      await s.click(await button(s, "Load Profile"));
      await s.waitFor(async () => (await s.text(await s.find('[data-testid="editing-line"]'))).startsWith("Editing P2:"), {
        what: "profile 2 loaded",
      });

      // The file as the chooser hands it to the page.
      const { err } = await s.exec((contents) => {
        const input = document.querySelector('[data-testid="profile-file-input"]');
        const files = new DataTransfer();
        files.items.add(new File([contents], "exported.hvn"));
        input.files = files.files;
        input.dispatchEvent(new Event("change", { bubbles: true }));
      }, text);
      assert.equal(err, undefined);
      await shown(s, '[data-testid="import-dialog"]');
      await s.click(await button(s, "Apply Selected Imports"));
      await s.click(await shown(s, '[data-testid="apply-button"]:not([disabled])'));
      const written = await s.waitFor(
        async () => {
          const c = await pedal(s, "read_curve", { slot: 2 });
          return JSON.stringify(c.accelerator) === JSON.stringify(CLUTCH) ? c : null;
        },
        { what: "the imported curves on the pedal" },
      );
      assert.deepEqual([written.accelerator, written.brake, written.clutch], [CLUTCH, BRAKE, THROTTLE]);
    } finally {
      await s.stop();
    }
  },
};
