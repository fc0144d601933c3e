// @ts-check
// Browser tests of the pedal link with the fake shell and its fake pedal: on the built page the
// start screen finds and opens the pedal, the dashboard takes it over and polls its live values;
// on the bench page a profile is applied to the pedal and read back.
import assert from "node:assert/strict";
import { until } from "../../browser/helpers.mjs";
import { APPLY_SEQUENCE } from "../../support/apply-sequence.mjs";

/** @typedef {import("playwright-core").Page} Page */

/**
 * The recorded calls of a command.
 * @param {Page} page @param {string} cmd @returns {Promise<any[]>}
 */
const invokes = (page, cmd) =>
  page.evaluate((c) => /** @type {any} */ (window).__HVN_FAKE__.invokes(c).map((/** @type {any} */ x) => x.args), cmd);

/** The linear curve with its middle raised: what the user edits before applying. */
const EDITED_CURVE = Array.from({ length: 17 }, (_, i) => Math.min(65535, Math.round((i / 16) * 65535) + (i > 0 && i < 16 ? 3000 : 0)));

/**
 * How applying an edited brake curve and throttle end point to profile 1 ends, by what the pedal
 * keeps: the answer a command gives without the pedal taking it, and the pedal's start.
 * @type {{ name: string, shell: import("../../fakes/fake-shell").FakeShellConfig, status: string, problem: string, dirty: string, kept: boolean }[]}
 */
const APPLIES = [
  { name: "the pedal keeps everything", shell: {}, status: "saved", problem: "", dirty: "false", kept: true },
  {
    name: "the pedal drops the curves",
    shell: { commands: { write_curve: { sequence: [{ result: "Curve updated successfully" }] } } },
    status: "error",
    problem: "The pedal didn't keep the curves for profile 1. Your changes are still here: check them and apply again.",
    dirty: "true",
    kept: false,
  },
  {
    name: "the pedal stays on the linear curve",
    shell: {
      pedal: { activeCurve: 0 },
      commands: { set_active_preset: { result: "Hardware switched to profile 1" } },
    },
    status: "error",
    problem:
      "The pedal didn't keep the active curve (it is on the linear curve) for profile 1. Your changes are still here: check them and apply again.",
    // The read-back shows the values written: only the active curve differs.
    dirty: "false",
    kept: true,
  },
];

/**
 * The bench page with the telemetry provider, once it has loaded the pedal's active profile and
 * synced its active curve.
 * @param {import("../../browser/types").TestContext} t @param {import("../../fakes/fake-shell").FakeShellConfig} shell
 */
async function telemetryBench(t, shell) {
  const page = await t.newPage({ shell });
  await page.goto(`${t.harness}/telemetry`);
  await page.getByTestId("telemetry-bench").waitFor();
  await until(async () => (await page.getByTestId("connection").textContent()) === "connected", "the pedal is connected");
  await until(async () => (await page.getByTestId("loaded").textContent()) === "true", "profile 1 is loaded");
  // The start-up sync reads the active curve, sets it when needed, and reads it back 30 ms later.
  await until(
    () =>
      page.evaluate(
        () =>
          /** @type {any} */ (window).__HVN_FAKE__.invokes().filter((/** @type {any} */ c) => c.cmd === "read_active_curve")
            .length >= 2,
      ),
    "the start-up profile sync is done",
  );
  return page;
}

/** @type {import("../../browser/types").BrowserTest[]} */
export const tests = [
  {
    name: "the start screen finds and opens the pedal, and the dashboard takes it over",
    async run(t) {
      const page = await t.newPage();
      await page.goto(`${t.app}/`);
      await page.getByRole("button", { name: "Connect", exact: true }).click();
      await page.getByTestId("calibration-curves-view").waitFor();
      assert.equal(new URL(page.url()).pathname, "/dashboard");
      const first = await page.evaluate(() =>
        /** @type {any} */ (window).__HVN_FAKE__
          .invokes()
          // The statistics prompt asks for its status beside the router at page start.
          .filter((/** @type {any} */ x) => x.cmd !== "stats_status")
          .slice(0, 2)
          .map((/** @type {any} */ x) => x.cmd),
      );
      assert.deepEqual(first, ["scan_for_devices", "connect_device"]);
      // The start screen opens the pedal once; the dashboard runs its own connect sequence.
      assert.deepEqual(await invokes(page, "connect_device"), [
        { vid: 1155, pid: 42357 },
        { vid: 1155, pid: 42357 },
      ]);
      await until(async () => (await invokes(page, "read_live_values")).length > 10, "the live values are polled");
      assert.equal((await invokes(page, "read_preset_name")).length, 10);
    },
  },
  {
    name: "with automatic connection on, the dashboard opens without a click",
    async run(t) {
      const page = await t.newPage();
      await page.addInitScript(() => localStorage.setItem("telemetry_autoconnect", "true"));
      await page.goto(`${t.app}/`);
      await page.getByTestId("calibration-curves-view").waitFor();
      assert.equal(new URL(page.url()).pathname, "/dashboard");
    },
  },
  {
    name: "a pedal that isn't there is reported on the start screen",
    async run(t) {
      const page = await t.newPage({ shell: { pedal: { plugged: false } } });
      await page.goto(`${t.app}/`);
      await page.getByRole("button", { name: "Connect", exact: true }).click();
      await page.getByRole("alert").filter({ hasText: "HVN Duziro not found. Ensure USB is connected." }).waitFor();
      await page.getByRole("button", { name: "Retry Connection" }).waitFor();
    },
  },
  ...APPLIES.map(({ name, shell, status, problem, dirty, kept }) => ({
    name: `an applied profile is written, read back and reported: ${name}`,
    /** @param {import("../../browser/types").TestContext} t */
    async run(t) {
      const page = await telemetryBench(t, shell);
      await page.evaluate((curve) => {
        const telemetry = /** @type {any} */ (window).__HVN_TELEMETRY__;
        telemetry.handleSaveCurve(1, curve);
        telemetry.updateChannel("ch3", "scale", 5_600_000);
      }, EDITED_CURVE);
      await until(async () => (await page.getByTestId("dirty").textContent()) === "true", "the edits are unapplied");
      const before = await page.evaluate(() => /** @type {any} */ (window).__HVN_FAKE__.invokes().length);

      await page.getByRole("button", { name: "Apply" }).click();
      await until(async () => (await page.getByTestId("status").textContent()) === status, `the apply ends ${status}`);

      /** @type {{ cmd: string, args: any }[]} */
      const calls = await page.evaluate(
        (from) =>
          /** @type {any} */ (window).__HVN_FAKE__
            .invokes()
            .slice(from)
            .filter((/** @type {any} */ c) => c.cmd !== "read_live_values")
            .map((/** @type {any} */ c) => ({ cmd: c.cmd, args: c.args })),
        before,
      );
      assert.deepEqual(calls.map((c) => c.cmd), APPLY_SEQUENCE);
      const [calibration, curve, activeCalibration, activePreset, readCalibration, readCurve] = calls;
      assert.deepEqual(calibration.args, {
        slot: 1,
        config: {
          report_id: 0x21,
          ch1_offset: 1_000_000,
          ch2_offset: 8_793_125,
          ch3_offset: 1_200_000,
          ch1_scale: 5_000_000,
          ch2_scale: 4_000_000,
          ch3_scale: 5_600_000,
        },
      });
      const linear = Array.from({ length: 17 }, (_, i) => Math.round((i / 16) * 65535));
      // Curve 0 (the clutch) travels as the report's first block, curve 2 (the throttle) as its third.
      assert.deepEqual(curve.args, { slot: 1, accelerator: linear, brake: EDITED_CURVE, clutch: linear });
      assert.deepEqual([activeCalibration.args, activePreset.args], [{ slotId: 1 }, { slotId: 1 }]);
      assert.deepEqual([readCalibration.args, readCurve.args], [{ slot: 1 }, { slot: 1 }]);

      assert.equal(await page.getByTestId("apply-problem").textContent(), problem);
      assert.equal(await page.getByTestId("dirty").textContent(), dirty);
      assert.equal(await page.getByTestId("loaded-slot").textContent(), "1");
      const stored = await page.evaluate(() => /** @type {any} */ (window).__HVN_FAKE__.pedal.state.curves[0].brake);
      assert.deepEqual(stored, kept ? EDITED_CURVE : linear);
    },
  })),
];
