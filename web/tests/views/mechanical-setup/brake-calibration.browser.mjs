// @ts-check
// Browser tests of the brake's foot force calibration card against the fake server program:
// a build tried, recorded and rebuilt while the loaded profile keeps its feel through a revert
// and an apply on Calibration & Curves; a copy beyond the range's limits; the brake's metrics at
// rest from the sensor; and the zero point asked for first.
import assert from "node:assert/strict";
import { until } from "../../browser/helpers.mjs";
import { shoot, solved, solves, withSetupPage } from "./mechanical-setup.browser.mjs";

/** @typedef {import("playwright-core").Page} Page */

const UID_KEY = "303132333435363738393A3B";
const COUNTS_PER_KG = 10_523;
// The fake pedal's brake zero in these tests: its resting reading is 1.5 kg above it.
const BRAKE_ZERO = 8_793_125 - Math.round(1.5 * COUNTS_PER_KG);

/** @param {Page} page @param {string} key */
const stored = async (page, key) => JSON.parse((await page.evaluate((k) => localStorage.getItem(k), key)) ?? "null");

/** @param {Page} page */
const pedalPoints = (page) =>
  page.evaluate(() => {
    const c = /** @type {any} */ (window).__HVN_FAKE__.pedal.state.calibrations[0];
    return { offset: c.ch2_offset, scale: c.ch2_scale };
  });

/** @param {Page} page @param {"Home" | "End"} key */
async function moveRod(page, key) {
  await page.getByTestId("brake-view").getByTestId("slider-rod").getByRole("slider").focus();
  await page.keyboard.press(key);
}

/** Leaves for Calibration & Curves through the card's link, runs `act` there and comes back. */
async function onCalibrationCurves(/** @type {Page} */ page, /** @type {() => Promise<void>} */ act) {
  await page.getByTestId("brake-now").getByRole("link", { name: "Apply on Calibration & Curves" }).click();
  await page.getByTestId("apply-bar").waitFor();
  await act();
  await page.getByRole("link", { name: "Mechanical Setup" }).click();
  await solved(page, "brake");
}

const SCREENSHOTS = process.env.HVN_SCREENSHOTS ?? "";

/** A remembered brake setup with the fake server's defaults, the tie-rod as given. */
function setupEntry(/** @type {number} */ rod) {
  const config = { BJ: 40, rod, faceHeight: 200, faceTilt: 0, overallTilt: 0, preload: 50, maxFoot: 80, endStop: 20, springs: "HS", ptd: true, tieRodFitted: true, spacerMm: 0 };
  const correction = {
    modelVersion: "fake-9",
    tableId: "fake-brake-HS",
    config,
    loadCellKgf: { start: 0, step: 5 },
    footKgf: Array.from({ length: 17 }, (_, i) => 2 + i * 6),
    reach: { loadCellMaxKgf: 80, footMaxKgf: 98 },
    suggestedRange: { zeroFootKgf: 3, fullFootKgf: 90 },
    rest: { loadCellKgf: 1.5, footKgf: 2 },
  };
  return { config, correction, taredAtRest: false, savedAt: "2026-12-01T10:00:00.000Z" };
}

/** @type {import("../../browser/types").BrowserTest[]} */
export const tests = [
  ...["light", "dark"].map((scheme) => ({
    name: `brake card: a stored record lists the old profiles beside the build box, ${scheme}`,
    /** @param {import("../../browser/types").TestContext} t */
    async run(t) {
      const colorScheme = /** @type {"light" | "dark"} */ (scheme);
      // The brake is built with the default tie-rod now; every profile was made with a longer one.
      const storage = {
        hvnBetaPedalTab: "brake",
        hvnBrakeSetupByPedal: JSON.stringify({ [UID_KEY]: setupEntry(100) }),
        hvnBrakeProfileSetupsByPedal: JSON.stringify({ [UID_KEY]: { previous: setupEntry(110), profiles: {} } }),
      };
      await withSetupPage(t, { colorScheme, storage }, async (page) => {
        await solved(page, "brake");
        const card = page.getByTestId("brake-calibration-card");
        const profiles = card.getByTestId("profile-box");
        await profiles.filter({ hasText: "Profile 1 is set for your brake's old setup." }).waitFor();
        await profiles.filter({ hasText: "9 other profiles are set for the old setup." }).waitFor();
        assert.equal(await profiles.getByRole("button", { name: "Keep its feel" }).isDisabled(), false);
        await moveRod(page, "End");
        const box = card.getByTestId("build-box");
        await box.filter({ hasText: "Tie-rod length: 100.0 mm → 120.0 mm" }).waitFor();
        assert.doesNotMatch((await box.textContent()) ?? "", /standard assumed/);
        for (const [width, height] of [
          [1824, 1000],
          [1075, 768],
        ]) {
          await page.setViewportSize({ width, height });
          const overflow = await card.evaluate((el) => el.scrollWidth - el.clientWidth);
          assert.ok(overflow <= 0, `the card at ${width}x${height} is ${overflow} px too wide`);
          if (SCREENSHOTS) {
            // The layout follows the width; a taller window shows the whole card in one picture.
            await page.setViewportSize({ width, height: 2400 });
            await card.screenshot({ path: `${SCREENSHOTS}/brake-card-${scheme}-${width}x${height}.png` });
          }
        }
      });
    },
  })),
  {
    name: "brake card: a build is tried, recorded, rebuilt, and the profile keeps its feel through a revert and an apply",
    async run(t) {
      await withSetupPage(t, {}, async (page) => {
        await solved(page, "brake");
        const now = page.getByTestId("brake-now");
        const box = now.getByTestId("build-box");
        await now.getByTestId("built-points").filter({ hasText: "kgf" }).waitFor();
        assert.equal(await box.count(), 0);

        // A longer tie-rod is not how the (standard) brake is built.
        await moveRod(page, "End");
        await box.filter({ hasText: "Not how your brake is built (HVN standard assumed)" }).waitFor();
        assert.deepEqual(await box.getByTestId("build-differences").locator("li").allTextContents(), ["Tie-rod length: 100.0 mm → 120.0 mm"]);
        assert.equal(await now.getByRole("button", { name: "Send to Profile 1" }).isDisabled(), true);
        assert.equal(await now.getByRole("button", { name: "Copy from Profile 1" }).isDisabled(), true);
        await now.getByTestId("page-points").waitFor();
        await box.getByRole("button", { name: "Just trying" }).click();
        await box.filter({ hasText: "Trying settings: Send, Copy and Foot force mode wait until they match how your brake is built." }).waitFor();
        await shoot(page, "brake-card-just-trying");

        // Recorded while the standard was assumed: the profiles keep their points.
        const points = await pedalPoints(page);
        const record = box.getByRole("button", { name: "My pedal is built like this now" });
        await until(async () => !(await record.isDisabled()), "the correction of the tried build");
        await record.click();
        await now.getByTestId("card-note").filter({ hasText: "Recorded how your brake is built. This computer didn't know how it was built before" }).waitFor();
        await box.waitFor({ state: "detached" });
        assert.equal((await stored(page, "hvnBrakeSetupByPedal"))[UID_KEY].config.rod, 120);
        assert.equal(await stored(page, "hvnBrakeProfileSetupsByPedal"), null);
        assert.doesNotMatch((await now.getByTestId("built-points").textContent()) ?? "", /not applied yet/);

        // Rebuilt once more: now the old build is known, and the loaded profile keeps its feel.
        await moveRod(page, "Home");
        await box.filter({ hasText: "Tie-rod length: 120.0 mm → 80.0 mm" }).waitFor();
        assert.doesNotMatch((await box.textContent()) ?? "", /standard assumed/);
        await until(async () => !(await record.isDisabled()), "the correction of the new build");
        await record.click();
        await now.getByTestId("built-points").filter({ hasText: "not applied yet" }).waitFor();
        const kept = (await stored(page, "hvnBrakeProfileSetupsByPedal"))[UID_KEY];
        assert.equal(kept.previous.config.rod, 120);
        assert.deepEqual(kept.profiles["1"].update.before, points);
        assert.notDeepEqual(kept.profiles["1"].update.after, points);
        const box2 = now.getByTestId("profile-box");
        await box2.filter({ hasText: "9 other profiles are set for the old setup." }).waitFor();
        await shoot(page, "brake-card-rebuilt");

        // Reverted on Calibration & Curves: the profile stays with the old build.
        await onCalibrationCurves(page, async () => {
          await page.getByRole("button", { name: "Revert Edits" }).click();
          await page.getByText("Unapplied Changes").waitFor({ state: "detached" });
        });
        await box2.filter({ hasText: "Profile 1 is set for your brake's old setup." }).waitFor();
        assert.equal((await stored(page, "hvnBrakeProfileSetupsByPedal"))[UID_KEY].profiles["1"].update, undefined);

        // Keep its feel, then applied: the profile is made for how the brake is built now.
        await box2.getByRole("button", { name: "Keep its feel" }).click();
        await now.getByTestId("built-points").filter({ hasText: "not applied yet" }).waitFor();
        await onCalibrationCurves(page, async () => {
          await page.getByTestId("apply-button").click();
          await page.getByText("Unapplied Changes").waitFor({ state: "detached" });
        });
        assert.deepEqual(await pedalPoints(page), kept.profiles["1"].update.after);
        await until(async () => (await stored(page, "hvnBrakeProfileSetupsByPedal"))[UID_KEY].profiles["1"].setup.config.rod === 80, "the profile's new build");
        assert.doesNotMatch((await box2.textContent()) ?? "", /is set for your brake's old setup/);

        // The other nine are not used: with them let go, every profile is current and the record goes.
        await box2.getByRole("button", { name: "Stop reminding me" }).click();
        await box2.waitFor({ state: "detached" });
        assert.deepEqual(await stored(page, "hvnBrakeProfileSetupsByPedal"), {});
      });
    },
  },
  {
    name: "brake card: a range sent to an old profile waits in the record until the profile is applied",
    async run(t) {
      const storage = {
        hvnBetaPedalTab: "brake",
        hvnBrakeSetupByPedal: JSON.stringify({ [UID_KEY]: setupEntry(100) }),
        hvnBrakeProfileSetupsByPedal: JSON.stringify({ [UID_KEY]: { previous: setupEntry(110), profiles: {} } }),
      };
      await withSetupPage(t, { storage }, async (page) => {
        await solved(page, "brake");
        const now = page.getByTestId("brake-now");
        const profiles = now.getByTestId("profile-box");
        await profiles.filter({ hasText: "Profile 1 is set for your brake's old setup." }).waitFor();
        const before = await pedalPoints(page);
        const send = now.getByRole("button", { name: "Send to Profile 1" });
        await until(async () => !(await send.isDisabled()), "send allowed");
        await send.click();
        await now.getByTestId("built-points").filter({ hasText: "not applied yet" }).waitFor();
        const update = (await stored(page, "hvnBrakeProfileSetupsByPedal"))[UID_KEY].profiles["1"].update;
        assert.deepEqual(update.before, before);
        assert.equal(update.setup, undefined);
        // Sent but not applied: the profile is no longer listed as old.
        await until(async () => !/is set for your brake's old setup/.test((await profiles.textContent()) ?? ""), "the profile waits for its apply");

        await onCalibrationCurves(page, async () => {
          await page.getByTestId("apply-button").click();
          await page.getByText("Unapplied Changes").waitFor({ state: "detached" });
        });
        assert.deepEqual(await pedalPoints(page), update.after);
        await until(async () => {
          const entry = (await stored(page, "hvnBrakeProfileSetupsByPedal"))[UID_KEY].profiles["1"];
          return entry.update === undefined && entry.setup.config.rod === 100;
        }, "the profile is made for how the brake is built");
        await profiles.filter({ hasText: "9 other profiles are set for the old setup." }).waitFor();
      });
    },
  },
  {
    name: "brake card: a profile reaching 100 % beyond the range's limit is copied as 199 kgf with a note",
    async run(t) {
      // A brake that reaches 242 kgf at the top of its load cell.
      const foot = Array.from({ length: 17 }, (_, i) => 2 + i * 15);
      const correction = {
        modelVersion: "fake-9",
        tableId: "fake-brake-HS",
        config: { BJ: 40, rod: 100, faceHeight: 200, faceTilt: 0, overallTilt: 0, preload: 50, maxFoot: 80, endStop: 20, springs: "HS", ptd: true, tieRodFitted: true, spacerMm: 0 },
        loadCellKgf: { start: 0, step: 5 },
        footKgf: foot,
        reach: { loadCellMaxKgf: 80, footMaxKgf: 242 },
        suggestedRange: { zeroFootKgf: 3, fullFootKgf: 90 },
        rest: { loadCellKgf: 1.5, footKgf: 2 },
      };
      await withSetupPage(t, { configurator: { correction: { json: correction } } }, async (page, server) => {
        await solved(page, "brake");
        const now = page.getByTestId("brake-now");
        await now.getByTestId("built-points").filter({ hasText: "→ 242.0 kgf" }).waitFor();
        const copy = now.getByRole("button", { name: "Copy from Profile 1" });
        await until(async () => !(await copy.isDisabled()), "copy allowed");
        await copy.click();
        assert.equal(await now.getByTestId("copy-note").textContent(), "Profile 1 reaches 100 % at 242 kgf, outside Foot force range's 5-199 kgf: set to 199.");
        await until(async () => solves(server, "brake").some((r) => r.edit?.field === "maxFoot" && r.edit.value === 199), "maxFoot 199 is solved");
      });
    },
  },
  {
    name: "brake card: at rest under live preview the spring and foot force come from the sensor",
    async run(t) {
      await withSetupPage(t, { storage: { hvnBetaPedalTab: "brake", hvnBetaLivePreview: "1", hvnBackgroundRefreshHz: "0" } }, async (page) => {
        await solved(page, "brake");
        const view = page.getByTestId("brake-view");
        const metric = (/** @type {string} */ label) => view.getByTestId("metric").filter({ hasText: label });
        const setReading = (/** @type {number} */ reading) =>
          page.evaluate((r) => (/** @type {any} */ (window).__HVN_FAKE__.pedal.state.live.raw.ch2 = r), reading);
        // Resting at the correction's rest load (a count below it, as 1.5 kg is no whole count):
        // the whole preload of 50 N and the rest foot force.
        await setReading(BRAKE_ZERO + Math.floor(1.5 * COUNTS_PER_KG));
        await metric("Spring force").filter({ hasText: "50 N" }).waitFor();
        await metric("Foot force at current angle").filter({ hasText: "2.0 kgf" }).waitFor();
        assert.equal(await metric("Spring force").locator("div").count(), 2, "no status at the full preload");

        // 60 % of the rest load: 30 N, 20 N short of the setup's preload.
        await setReading(BRAKE_ZERO + Math.round(0.9 * COUNTS_PER_KG));
        await metric("Spring force").filter({ hasText: "30 N" }).filter({ hasText: "20 N under your setup for preload" }).waitFor();
        await metric("Foot force at current angle").filter({ hasText: "1.2 kgf" }).waitFor();
        await shoot(page, "brake-at-rest");

        // Pressed beyond rest: the metrics are the drawn frame's again.
        await setReading(BRAKE_ZERO + 20 * COUNTS_PER_KG);
        await until(async () => !/under your setup/.test((await metric("Spring force").textContent()) ?? ""), "the frame's spring force");
      });
    },
  },
  {
    name: "brake card: without the brake's zero point the card asks for it first",
    async run(t) {
      await withSetupPage(t, { pedal: { brakeZero: 0 } }, async (page) => {
        await solved(page, "brake");
        const now = page.getByTestId("brake-now");
        await now.getByText("First measure your brake's zero point, with the spring assembly removed.").waitFor();
        assert.equal(await now.getByRole("button", { name: /^Send to/ }).count(), 0);
        await now.getByRole("button", { name: "Measure zero point" }).click();
        await page.getByRole("dialog").getByText("Brake Zero Calibration").waitFor();
      });
    },
  },
];
