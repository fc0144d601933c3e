// The Calibration & Curves view in the real window with the simulated pedal: Set Min and Set Max
// from live readings, a curve edited in the editor, the profile applied and read back, and the
// pedal unplugged for a while and plugged back in: the page finds it again with the applied
// profile, and the simulator's record shows the exact curve bytes written.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { Session, button as pressable, tempDir } from "./webdriver.mjs";

// Fixed readings: the clutch rests inside its default range, the throttle above its start.
const LIVE = { ch1: 10_000_000, ch2: 8_391_000, ch3: 11_000_000 };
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
const button = (s, label, within = "") => pressable(s, label, { within, prefix: true });

const attribute = (s, css, name) =>
  s.exec((c, n) => document.querySelector(c)?.getAttribute(n) ?? null, css, name).then(({ ok }) => ok);
const textOf = (s, css) => s.exec((c) => document.querySelector(c)?.textContent ?? null, css).then(({ ok }) => ok);
// The simulated pedal's record: one object per HID call.
const recordOf = (record) =>
  readFileSync(record, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((l) => JSON.parse(l));
// Holds the second of the capture that the next click on `css` starts, in the page: the capture's
// one-second timer, set by that click, is kept instead of started, and the readings the page
// publishes from then on are counted (through the live source the page's displays subscribe to,
// found in the rendered tree, so the page carries no test hook). On a busy machine a second may
// bring the window too few frames for a capture's ten readings; held, the capture ends when the
// test lets it (releaseCapture), after as many readings as it waited for.
function holdNextCapture(css) {
  const container = document.getElementById("root");
  const key = Object.keys(container).find((k) => k.startsWith("__reactContainer$"));
  let source = null;
  const stack = [container[key].stateNode.current];
  while (stack.length > 0 && source === null) {
    const fiber = stack.pop();
    const value = fiber.memoizedProps?.value;
    if (value && typeof value.get === "function" && typeof value.subscribe === "function" && "rawValues" in (value.get() ?? {})) source = value;
    if (fiber.sibling) stack.push(fiber.sibling);
    if (fiber.child) stack.push(fiber.child);
  }
  if (source === null) throw new Error("no live source in the page");
  const held = { timer: null, readings: 0, readingsAtPress: 0 };
  window.__hvnHeldCapture = held;
  const unsubscribe = source.subscribe(() => held.readings++);
  const setTimeoutOfPage = window.setTimeout;
  const target = document.querySelector(css);
  let pressed = false;
  // In the click's capture phase, before the page's handlers; the window's bubble phase comes
  // after them.
  const press = (event) => {
    pressed = target.contains(event.target);
  };
  const after = () => {
    pressed = false;
    window.setTimeout = setTimeoutOfPage;
    window.removeEventListener("click", press, true);
    window.removeEventListener("click", after, false);
  };
  window.setTimeout = function (callback, ms, ...rest) {
    if (pressed && ms === 1000 && held.timer === null) {
      held.timer = callback;
      held.readingsAtPress = held.readings;
      return 0;
    }
    return setTimeoutOfPage.call(window, callback, ms, ...rest);
  };
  window.addEventListener("click", press, true);
  window.addEventListener("click", after, false);
  held.release = () => {
    unsubscribe();
    held.timer();
  };
  return true;
}
const heldReadings = (s) =>
  s.exec(() => {
    const held = window.__hvnHeldCapture;
    return held.timer === null ? null : held.readings - held.readingsAtPress;
  }).then(({ ok }) => ok);
const releaseCapture = (s) => s.exec(() => window.__hvnHeldCapture.release());

// Records, from now on, every state the apply bar passes through: a state such as "applied" may
// last only a moment (here until the simulated pedal is unplugged).
const watchApplyBar = (s) =>
  s.exec(() => {
    const bar = document.querySelector('[data-testid="apply-bar"]');
    const states = [bar.getAttribute("data-state")];
    window.__hvnApplyStates = states;
    new MutationObserver(() => states.push(bar.getAttribute("data-state"))).observe(bar, { attributes: true, attributeFilter: ["data-state"] });
    return true;
  });
const applyStates = (s) => s.exec(() => window.__hvnApplyStates).then(({ ok }) => ok);

const nodeValues = (s) =>
  s
    .exec(() => [...document.querySelectorAll('[data-testid="curve-editor"] [data-node]')].map((n) => Number(n.getAttribute("aria-valuenow"))))
    .then(({ ok }) => ok);

export const tests = {
  async "calibration and a curve edited in the editor are applied, read back and kept across an unplug"({ app, sim }) {
    assert.ok(sim, "HVN_E2E_SIM names the simulated pedal library");
    const dir = tempDir("hvn-e2e-calibration-");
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
    const s = await Session.start({ binary: app, env: { LD_PRELOAD: sim, HVN_PEDAL_SIM: scenario, HVN_PEDAL_SIM_RECORD: record } });
    try {
      await s.waitFor(async () => (await s.title()) === "HVN Duziro Configurator", { what: "title" });
      // Under Xvfb the window may lack the focus: poll at every frame, not at the 10 Hz
      // background rate.
      await s.exec(() => localStorage.setItem("hvnBackgroundRefreshHz", "0"));
      // The first start's calibration wizard would cover the view.
      await s.exec(() => localStorage.setItem("hvn_skip_wizard", "true"));
      await s.click(await button(s, "Connect"));
      await s.waitFor(() => textOf(s, '[data-testid="connection-status"]').then((t) => t === "CONNECTED"), { what: "the view" });
      await s.waitFor(async () => (await textOf(s, '[data-testid="calibration-card-ch1"] [data-testid="signal-state"]')) === "CONNECTED", {
        what: "the clutch's live reading",
      });

      // Set Min measures for a second, held here until the page has published 20 readings since
      // the press; its start then shows as an unapplied edit.
      const setMin = await button(s, "Set Min", '[data-testid="calibration-card-ch1"]');
      await s.waitFor(async () => (await s.cmd("GET", `/element/${setMin}/enabled`)) === true, { what: "Set Min enabled" });
      assert.deepEqual(await s.exec(holdNextCapture, '[data-testid="calibration-card-ch1"]'), { ok: true });
      await s.click(setMin);
      await s.waitFor(async () => (await heldReadings(s)) !== null, { what: "the capture to start" });
      await s.waitFor(async () => (await heldReadings(s)) >= 20, { what: "20 readings in the capture" });
      await releaseCapture(s);
      await s.waitFor(async () => (await attribute(s, '[data-testid="apply-bar"]', "data-state")) === "apply", { what: "the measured start" }).catch(async (error) => {
        const said = await textOf(s, '[data-testid="calibration-card-ch1"] [data-testid="card-problem"]');
        throw new Error(`${error.message}; the card says: ${said}`);
      });
      await s.click(await button(s, "Set Max", '[data-testid="calibration-card-ch3"]'));

      await s.click(await s.find('[aria-label="Edit the brake curve"]'));
      await s.waitFor(() => s.find('[data-testid="curve-editor"]'), { what: "the editor" });
      await s.click(await button(s, "S-Curve", '[data-testid="curve-editor"]'));
      await s.waitFor(async () => JSON.stringify(await nodeValues(s)) === JSON.stringify(S_CURVE), { what: "the S-curve in the editor" });
      await s.click(await button(s, "Apply to Config", '[data-testid="curve-editor"]'));
      await s.waitFor(async () => (await s.findAll('[data-testid="curve-editor"]')).length === 0, { what: "the editor to close" });

      // "applied" lasts until the pedal is unplugged, 40 live reads after the curve is written:
      // watched from before the click.
      await watchApplyBar(s);
      await s.click(await s.find('[data-testid="apply-button"]'));
      await s.waitFor(async () => (await applyStates(s)).includes("applied"), { what: "the apply read back" });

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
      assert.equal(calibration.report.slice(26, 34), le32(11_500_000 - LIVE.ch1), "and keeps its end");
      assert.equal(calibration.report.slice(42, 50), le32(LIVE.ch3 - 8_980_000), "the throttle ends at its live reading");

      // Unplugged for a while, then back: the page loses the pedal and finds it again.
      await s.waitFor(async () => (await textOf(s, '[data-testid="connection-status"]')) !== "CONNECTED", { what: "the unplug" });
      await s.waitFor(async () => (await textOf(s, '[data-testid="connection-status"]')) === "CONNECTED", { what: "the pedal back" });
      await s.waitFor(async () => (await textOf(s, '[data-testid="curve-card-1"]'))?.includes("Pedal Disconnected") === false, {
        what: "the brake card back",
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
