// The Calibration & Curves view in the real window with the simulated pedal: Set Min and Set Max
// from live readings, a curve edited in the editor, the profile applied and read back, and the
// pedal unplugged for a while and plugged back in: the page finds it again with the applied
// profile, and the simulator's record shows the exact curve bytes written.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { Session, button as pressable } from "./webdriver.mjs";

// Fixed readings: the clutch rests inside its default range, the throttle above its start.
const LIVE = { ch1: 2_000_000, ch2: 8_391_000, ch3: 3_000_000 };
const CURVE_REPORT_OF_SLOT_1 = 0x11;
const CALIBRATION_REPORT_OF_SLOT_1 = 0x21;

// The page's "S-Curve" with its default factor 1.5, on 17 nodes.
const S_CURVE = Array.from({ length: 17 }, (_, i) => {
  const t = i / 16;
  const f = t < 0.5 ? 0.5 * (2 * t) ** 1.5 : 1 - 0.5 * (2 * (1 - t)) ** 1.5;
  return Math.round(f * 65535);
});
const LINEAR = Array.from({ length: 17 }, (_, i) => Math.round((i / 16) * 65535));
const le16 = (values) => values.map((v) => (v & 0xff).toString(16).padStart(2, "0") + (v >> 8).toString(16).padStart(2, "0")).join("");
const le32 = (v) => [0, 8, 16, 24].map((s) => ((v >>> s) & 0xff).toString(16).padStart(2, "0")).join("");

// The first button whose text begins with `label`, inside `within` when given.
const button = (s, label, within = "") => pressable(s, label, { within, prefix: true, timeout: 30_000 });

const attribute = (s, css, name) =>
  s.exec((c, n) => document.querySelector(c)?.getAttribute(n) ?? null, css, name).then(({ ok }) => ok);
const textOf = (s, css) => s.exec((c) => document.querySelector(c)?.textContent ?? null, css).then(({ ok }) => ok);
// The simulated pedal's record: one object per HID call.
const recordOf = (record) =>
  readFileSync(record, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((l) => JSON.parse(l));
// `ms` of the page's frames: how many there were, and whether the page has the focus and shows.
const frames = (s, ms) =>
  s
    .exec(
      (span) =>
        new Promise((resolve) => {
          const seen = { frames: 0, focus: document.hasFocus(), visibility: document.visibilityState };
          const start = performance.now();
          const tick = () => (++seen.frames, performance.now() - start < span ? requestAnimationFrame(tick) : resolve(seen));
          requestAnimationFrame(tick);
        }),
      ms,
    )
    .then(({ ok, err }) => ok ?? { error: err });
// One second of the live loop, for a failure's message: the page's frames, and the live reads
// the simulated pedal answered meanwhile.
const LIVE_REPORT = 0x02;
const liveLoop = async (s, record) => {
  const reads = () => recordOf(record).filter((l) => l.call === "hid_get_feature_report" && l.report_id === LIVE_REPORT).length;
  const before = reads();
  const page = await frames(s, 1000);
  return { ...page, liveReads: reads() - before };
};
const nodeValues = (s) =>
  s
    .exec(() => [...document.querySelectorAll('[data-testid="curve-editor"] [data-node]')].map((n) => Number(n.getAttribute("aria-valuenow"))))
    .then(({ ok }) => ok);

export const tests = {
  async "calibration and a curve edited in the editor are applied, read back and kept across an unplug"({ app, sim }) {
    assert.ok(sim, "HVN_E2E_SIM names the simulated pedal library");
    const dir = mkdtempSync(path.join(os.tmpdir(), "hvn-e2e-calibration-"));
    const record = path.join(dir, "record.jsonl");
    const scenario = path.join(dir, "scenario.json");
    // Unplugged 40 live reads after the curve of profile 1 is written (the read-back is long
    // done by then), and plugged back in 3 s later.
    writeFileSync(
      scenario,
      JSON.stringify({
        live: LIVE,
        faults: [
          {
            op: "get",
            report: "0x02",
            kind: "disconnect",
            skip: 40,
            replug_ms: 3000,
            after: { op: "send", report: CURVE_REPORT_OF_SLOT_1 },
          },
        ],
      }),
    );
    // Set Min needs ten readings within its one-second capture, and with the focus the page
    // polls once a frame: the window draws without the compositor (run.mjs), where frames cost
    // little even on a busy machine.
    const s = await Session.start({ binary: app, env: { LD_PRELOAD: sim, HVN_PEDAL_SIM: scenario, HVN_PEDAL_SIM_RECORD: record } });
    try {
      await s.waitFor(async () => (await s.title()) === "HVN Duziro Configurator", { what: "title" });
      // Under Xvfb the window may lack the focus: poll at every frame, not at the 10 Hz
      // background rate, so a one-second capture has readings to spare.
      await s.exec(() => localStorage.setItem("hvnBackgroundRefreshHz", "0"));
      // The first start's calibration wizard would cover the view.
      await s.exec(() => localStorage.setItem("hvn_skip_wizard", "true"));
      await s.click(await button(s, "Connect"));
      await s.waitFor(() => textOf(s, '[data-testid="connection-status"]').then((t) => t === "CONNECTED"), { what: "the view", timeout: 30_000 });
      await s.waitFor(async () => (await textOf(s, '[data-testid="calibration-card-ch1"] [data-testid="signal-state"]')) === "CONNECTED", {
        what: "the clutch's live reading",
      });

      // The window draws slowly while the dashboard settles; a capture needs the live loop running.
      await s.waitFor(async () => (await frames(s, 500)).frames >= 10, {
        what: "the window drawing at 20 frames a second",
        timeout: 30_000,
        interval: 0,
      });
      // Set Min measures for a second; its start then shows as an unapplied edit. A capture that
      // got too few readings (the window is slow to draw at first) is refused: press again.
      try {
        await s.waitFor(
          async () => {
            if ((await attribute(s, '[data-testid="apply-bar"]', "data-state")) === "apply") return true;
            const setMin = await button(s, "Set Min", '[data-testid="calibration-card-ch1"]');
            if ((await s.cmd("GET", `/element/${setMin}/enabled`)) === true) await s.click(setMin);
            return false;
          },
          { what: "the measured start", timeout: 60_000, interval: 1500 },
        );
      } catch (error) {
        const said = await textOf(s, '[data-testid="calibration-card-ch1"] [data-testid="card-problem"]');
        throw new Error(`${error.message}; the card says: ${said}; one second of the page: ${JSON.stringify(await liveLoop(s, record))}`);
      }
      await s.click(await button(s, "Set Max", '[data-testid="calibration-card-ch3"]'));

      await s.click(await s.find('[aria-label="Edit the brake curve"]'));
      await s.waitFor(() => s.find('[data-testid="curve-editor"]'), { what: "the editor" });
      await s.click(await button(s, "S-Curve", '[data-testid="curve-editor"]'));
      await s.waitFor(async () => JSON.stringify(await nodeValues(s)) === JSON.stringify(S_CURVE), { what: "the S-curve in the editor" });
      await s.click(await button(s, "Apply to Config", '[data-testid="curve-editor"]'));
      await s.waitFor(async () => (await s.findAll('[data-testid="curve-editor"]')).length === 0, { what: "the editor to close" });

      await s.click(await s.find('[data-testid="apply-button"]'));
      await s.waitFor(async () => (await attribute(s, '[data-testid="apply-bar"]', "data-state")) === "applied", {
        what: "the apply read back",
        timeout: 30_000,
      });

      // The record: the bytes of the curve and calibration reports written to profile 1.
      const lines = recordOf(record);
      const sent = (id) => lines.filter((l) => l.call === "hid_send_feature_report" && l.report_id === id && l.error === null);
      const [curveReport] = sent(CURVE_REPORT_OF_SLOT_1);
      assert.ok(curveReport, "the curve of profile 1 was written");
      assert.equal(curveReport.report.slice(4, 4 + 68), le16(LINEAR), "curve 0 (the clutch) in the report's first block");
      assert.equal(curveReport.report.slice(72, 72 + 68), le16(S_CURVE), "the brake's curve");
      assert.equal(curveReport.report.slice(140, 140 + 68), le16(LINEAR), "curve 2 (the throttle) in the third block");
      const [calibration] = sent(CALIBRATION_REPORT_OF_SLOT_1);
      assert.ok(calibration, "the calibration of profile 1 was written");
      assert.equal(calibration.report.slice(2, 10), le32(LIVE.ch1), "the clutch starts at its live reading");
      assert.equal(calibration.report.slice(26, 34), le32(3_500_000 - LIVE.ch1), "and keeps its end");
      assert.equal(calibration.report.slice(42, 50), le32(LIVE.ch3 - 980_000), "the throttle ends at its live reading");

      // Unplugged for a while, then back: the page loses the pedal and finds it again.
      await s.waitFor(async () => (await textOf(s, '[data-testid="connection-status"]')) !== "CONNECTED", { what: "the unplug", timeout: 30_000 });
      await s.waitFor(async () => (await textOf(s, '[data-testid="connection-status"]')) === "CONNECTED", { what: "the pedal back", timeout: 30_000 });
      await s.waitFor(async () => (await textOf(s, '[data-testid="curve-card-1"]'))?.includes("Pedal Disconnected") === false, {
        what: "the brake card back",
        timeout: 5_000,
      });
      await s.click(await s.find('[aria-label="Edit the brake curve"]'));
      await s.waitFor(async () => JSON.stringify(await nodeValues(s)) === JSON.stringify(S_CURVE), { what: "the applied curve after the replug" });
      const { ok: stored } = await s.exec(() => window.__HVN__.invoke("read_curve", { slot: 1 }));
      assert.deepEqual(stored.brake, S_CURVE);
      const logs = (await s.exec(() => localStorage.getItem("hvn_error_logs"))).ok;
      assert.match(logs, /USB connection lost!/);
      assert.match(logs, /Successfully applied configurations to preset 1\./);
    } finally {
      await s.stop();
    }
  },
};
