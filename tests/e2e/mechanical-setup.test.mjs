// The Mechanical Setup page in the real window, with the simulated pedal and the fake server:
// its script and style sheet arrive only when the page is visited, the brake is solved and
// drawn, and foot force mode writes its table to the pedal, which reads it back.
import assert from "node:assert/strict";
import { declineStatistics, withDashboard } from "./configurator.test.mjs";

const fakeServer = process.env.HVN_E2E_FAKE_SERVER;

// The page's own files as the web view has them: style sheets and fetched resources (the web
// view keeps no resource timing for the app's own scheme, so the style sheet is what shows).
const loadedFiles = (s) =>
  s.exec(() => [
    ...[...document.styleSheets].map((sheet) => sheet.href ?? ""),
    ...performance.getEntriesByType("resource").map((entry) => entry.name),
  ]);

const textOf = async (s, css) => (await s.text(await s.find(css))).trim();

export const tests = {};
if (fakeServer) {
  tests["the page loads its own files when visited, solves and draws the brake and writes foot force mode"] = async (env) => {
    await withDashboard(env, {}, async (s, server, base) => {
      // The first-run calibration wizard would cover the sidebar: skip it and open the dashboard again.
      await s.exec(() => localStorage.setItem("hvn_skip_wizard", "true"));
      await s.navigate("hvn://localhost/dashboard");
      await s.waitFor(() => s.find('[data-testid="calibration-curves-view"]'), { what: "the dashboard" });
      await declineStatistics(s);
      const before = (await loadedFiles(s)).ok;
      assert.deepEqual(before.filter((f) => f.includes("BetaView")), []);
      assert.equal((await s.exec(() => document.querySelector(".mechanical-setup"))).ok, null);
      await s.exec(() => localStorage.setItem("hvnBetaPedalTab", "brake"));
      const entry = await s.waitFor(async () => {
        for (const el of await s.findAll('[data-testid="sidebar-entries"] li a')) if ((await s.text(el)).trim() === "Mechanical Setup") return el;
        return null;
      }, { what: "the Mechanical Setup entry" });
      await s.click(entry);
      await s.waitFor(() => s.find('[data-testid="brake-view"] [data-testid="force-point"]'), { what: "the solved brake" });
      const after = (await loadedFiles(s)).ok.filter((f) => f.includes("BetaView"));
      assert.ok(after.some((f) => /BetaView-[\w-]{8}\.css$/.test(f)), after.join());
      const loadedStyle = await s.exec(() => getComputedStyle(document.querySelector(".mechanical-setup")).getPropertyValue("--mechanical-setup-loaded").trim());
      assert.equal(loadedStyle.ok, "1");

      // The solve went over the wire and its answer placed the parts.
      assert.ok(server.requests().some((r) => r.method === "POST" && r.target === `${base}/brake/solve`));
      const parts = await s.findAll('[data-testid="brake-drawing"] [data-group]');
      assert.ok(parts.length > 20, `${parts.length} parts drawn`);
      const arm = await s.exec(() => document.querySelector('[data-testid="brake-drawing"] [data-group="gArm"]').getAttribute("transform"));
      assert.match(arm.ok, /^matrix\(/);

      // Foot force mode: the simulated pedal holds a table of other settings; the one for this
      // setup is written, read back and only then shown as saved.
      await s.waitFor(async () => (await textOf(s, '[data-testid="foot-force-status"]')).startsWith("On, but for other mechanical settings"), {
        what: "the pedal's own table",
      });
      const update = await s.waitFor(async () => {
        for (const el of await s.findAll('[data-testid="foot-force-mode"] button')) if ((await s.text(el)).trim() === "Update for this setup") return el;
        return null;
      }, { what: "Update for this setup" }).catch(async (e) => {
        const card = await s.exec(() => document.querySelector('[data-testid="brake-view"]')?.innerText);
        throw new Error(`${e.message}\n${card.ok}`);
      });
      await s.click(update);
      await s.waitFor(async () => (await textOf(s, '[data-testid="foot-force-result"]')).startsWith("Saved on your pedal."), { what: "the saved note" });
      const table = (await s.exec(() => window.__HVN__.invoke("read_brake_linearization"))).ok;
      assert.equal(table.enabled, true);
      assert.equal(table.footCenti.length, 65);
      const status = await textOf(s, '[data-testid="foot-force-status"]');
      assert.match(status, /^On for this setup: between 0 % and 100 % your brake follows your foot force one-to-one\.$/);
    });
  };
}
