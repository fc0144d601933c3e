// @ts-check
// Browser tests of the first-run calibration wizard on the built page, with the fake shell and
// its fake pedal, whose live readings the tests move: every step with its live captures, the
// peaks that ignore drop-outs, saving to a profile, skipping and not showing again.
import assert from "node:assert/strict";
import { onHeldClock, until } from "../../browser/helpers.mjs";

/** @typedef {import("playwright-core").Page} Page */

const ZERO = 8_793_125;
const KG = 10_523;
const DROP_OUT = 16_777_215;

/** @param {Page} page @param {string} cmd @returns {Promise<any[]>} */
const invokes = (page, cmd) =>
  page.evaluate((c) => /** @type {any} */ (window).__HVN_FAKE__.invokes(c).map((/** @type {any} */ x) => x.args), cmd);

/** Sets the fake pedal's raw readings. @param {Page} page @param {Partial<Record<"ch1" | "ch2" | "ch3", number>>} raw */
const setRaw = (page, raw) =>
  page.evaluate((r) => Object.assign(/** @type {any} */ (window).__HVN_FAKE__.pedal.state.live.raw, r), raw);

/** Waits until the page has published a reading. @param {Page} page @param {number} count */
const readingsAfter = async (page, count = 3) => {
  const start = (await invokes(page, "read_live_values")).length;
  await until(async () => (await invokes(page, "read_live_values")).length >= start + count, "new live readings");
};

/**
 * The dashboard with the wizard as a first start shows it, on the page's own clock (page.clock),
 * which a capture holds (measure).
 * @param {import("../../browser/types").TestContext} t
 * @param {{ shell?: import("../../fakes/fake-shell").FakeShellConfig, raw?: Record<string, number>, skip?: boolean }} [options]
 */
async function dashboard(t, { shell = {}, raw, skip = false } = {}) {
  const page = await t.newPage({ shell, firstStart: true });
  await page.addInitScript(
    ([r, s]) => {
      // Full-rate polling without the window's focus, as a focused window has it.
      localStorage.setItem("hvnBackgroundRefreshHz", "0");
      if (s) localStorage.setItem("hvn_skip_wizard", "true");
      if (r) {
        const fake = /** @type {any} */ (window).__HVN_FAKE__;
        Object.assign(fake.pedal.state.live.raw, r);
      }
    },
    /** @type {[Record<string, number> | null, boolean]} */ ([raw ?? null, skip]),
  );
  await page.clock.install();
  await page.goto(`${t.app}/dashboard`);
  await page.getByTestId("profile-management").waitFor();
  return page;
}

/** @param {Page} page */
const wizard = (page) => page.getByTestId("calibration-wizard");

const TOO_FEW = "The pedal sent too few readings.";

/**
 * Presses a measuring button and waits until `done` shows. The capture's second passes on the
 * page's clock, held by the test, so it gets its readings however busy the machine is: too few
 * readings are a failure.
 * @param {import("playwright-core").Locator} w @param {string} button @param {import("playwright-core").Locator} done
 */
async function measure(w, button, done) {
  await onHeldClock(w.page(), w.getByRole("button", { name: button }));
  const tooFew = w.getByRole("alert").filter({ hasText: TOO_FEW });
  await until(async () => (await done.isVisible()) || (await tooFew.isVisible()), `${button} measured`);
  assert.ok(await done.isVisible(), `${button}: ${await w.getByRole("alert").allTextContents()}`);
}

/** @type {import("../../browser/types").BrowserTest[]} */
export const tests = [
  {
    name: "the wizard measures every pedal from live readings and saves them to the chosen profile",
    async run(t) {
      const page = await dashboard(t);
      const w = wizard(page);
      await w.waitFor();
      for (const name of ["clutch", "brake", "throttle"]) {
        await until(async () => (await w.getByTestId(`tile-${name}`).textContent()) === "DETECTED", `the ${name} is detected`);
      }
      await w.getByRole("button", { name: "Start Calibration" }).click();

      // A brake that moves by more than 1 kg while resting is refused.
      await page.evaluate(
        ([zero, kg]) => {
          const raw = /** @type {any} */ (window).__HVN_FAKE__.pedal.state.live.raw;
          let up = false;
          /** @type {any} */ (window).__wobble = setInterval(() => {
            up = !up;
            raw.ch2 = zero + (up ? 2 * kg : 0);
          }, 20);
        },
        [ZERO, KG],
      );
      const moved = "Brake: The reading moved by 2.00 kg while measuring (at most 1.00 kg is allowed). Keep the pedal still and try again.";
      await measure(w, "Set Base Minimums", w.getByRole("alert").filter({ hasText: moved }));
      await page.evaluate(() => clearInterval(/** @type {any} */ (window).__wobble));
      await setRaw(page, { ch2: ZERO });
      await readingsAfter(page);
      await measure(w, "Set Base Minimums", w.getByText("Remove Brake Slack"));
      await measure(w, "Set Brake Deadzone", w.getByText("Throttle Limit"));

      // Throttle: the peak follows valid readings; a drop-out neither becomes the peak nor lets
      // the user confirm while the pedal reads as absent.
      await w.getByText("Throttle Limit").waitFor();
      await setRaw(page, { ch3: 3_200_000 });
      await until(async () => (await w.getByTestId("travel-percent").textContent()) === "100%", "the throttle reaches its peak");
      await setRaw(page, { ch3: DROP_OUT });
      await until(() => w.getByRole("button", { name: "Confirm Throttle" }).isDisabled(), "confirm is disabled while the throttle is absent");
      await setRaw(page, { ch3: 2_200_000 });
      await until(async () => (await w.getByTestId("travel-percent").textContent()) === "50%", "the peak stayed at 3,200,000");
      await until(() => w.getByRole("button", { name: "Confirm Throttle" }).isEnabled(), "the throttle counts again after a second");
      await w.getByRole("button", { name: "Confirm Throttle" }).click();

      await w.getByText("Brake Force Limit").waitFor();
      await setRaw(page, { ch2: ZERO + 50 * KG, ch3: 1_200_000 });
      await until(async () => (await w.getByTestId("peak-captured").textContent()) === "50.0 kg", "the brake peak is captured");
      await setRaw(page, { ch2: ZERO + 10 * KG });
      await until(async () => (await w.getByTestId("live-pressure").textContent()) === "10.0 kg", "the live pressure follows");
      assert.equal(await w.getByTestId("peak-captured").textContent(), "50.0 kg");
      await w.getByRole("button", { name: "Confirm Brake Force" }).click();

      await w.getByText("Clutch Limit").waitFor();
      await w.getByRole("button", { name: "Skip Clutch" }).click();

      await w.getByText("Save Profile").waitFor();
      const field = w.getByLabel("Profile Name");
      assert.equal(await field.inputValue(), "Profile 1");
      await w.getByRole("button", { name: "P3", exact: true }).click();
      assert.equal(await field.inputValue(), "Profile 3");
      await field.fill("Rally Stage Night Run");
      assert.equal(await field.inputValue(), "Rally Stage Nig");
      await w.getByRole("button", { name: "Save Configuration" }).click();
      await w.getByText("Calibration Complete").waitFor();

      assert.deepEqual(await invokes(page, "write_preset_name"), [{ slotId: 3, name: "Rally Stage Nig" }]);
      const [calibration] = await invokes(page, "write_calibration");
      assert.deepEqual(calibration, {
        slot: 3,
        config: {
          report_id: 0x23,
          // The clutch was skipped: P3 keeps its own.
          ch1_offset: 1_000_000,
          ch1_scale: 5_000_000,
          ch2_offset: ZERO,
          ch2_scale: 50 * KG,
          // 2.5 % deadzones at each end of 2,000,000 counts.
          ch3_offset: 1_250_000,
          ch3_scale: 1_900_000,
        },
      });
      assert.equal(await page.evaluate(() => localStorage.getItem("hvn_skip_wizard")), "true");
      await w.getByRole("button", { name: "Enter Dashboard" }).click();
      await w.waitFor({ state: "detached" });
      await until(async () => (await page.getByTestId("loaded-name").textContent()) === "RALLY STAGE NIG", "P3 is loaded");
    },
  },
  {
    name: "a wizard save the pedal doesn't keep says so, offers another try and leaves the skip key alone",
    async run(t) {
      const page = await dashboard(t, {
        shell: { commands: { write_calibration: { error: "Failed to send calibration packet: broken pipe" } } },
        raw: { ch1: DROP_OUT },
      });
      const w = wizard(page);
      await until(() => w.getByRole("button", { name: "Start Calibration" }).isEnabled(), "the wizard can start");
      assert.equal(await w.getByTestId("tile-clutch").textContent(), "N/A");
      await w.getByRole("button", { name: "Start Calibration" }).click();
      await measure(w, "Set Base Minimums", w.getByText("Remove Brake Slack"));
      await measure(w, "Set Brake Deadzone", w.getByText("Throttle Limit"));
      await w.getByRole("button", { name: "Confirm Throttle" }).click();
      // Without a clutch the save comes next.
      await w.getByRole("button", { name: "Confirm Brake Force" }).click();
      await w.getByRole("button", { name: "Save Configuration" }).click();
      await w.getByText("Not Saved").waitFor();
      assert.equal(
        await w.getByRole("alert").textContent(),
        "The save didn't finish (Failed to send calibration packet: broken pipe). Check the USB connection and try again.",
      );
      assert.equal(await page.evaluate(() => localStorage.getItem("hvn_skip_wizard")), null);
      await w.getByRole("button", { name: "Try Again" }).click();
      await until(async () => (await invokes(page, "write_calibration")).length === 2, "the save is tried again");
      await w.getByRole("button", { name: "Close", exact: true }).first().click();
      await w.waitFor({ state: "detached" });
    },
  },
  {
    name: "the wizard's welcome shows the link being established while the pedal is still connecting, and no pedal ever shows as missing once it connects",
    async run(t) {
      const page = await t.newPage({ shell: { forward: ["read_preset_name"] }, firstStart: true });
      // The connect sequence is held at the profile names, after the calibration has been read:
      // the wizard opens while the pedal is still connecting.
      /** @type {(() => void)[]} */
      const held = [];
      let holding = true;
      await page.exposeFunction("__HVN_TEST_BACKEND__", async (/** @type {string} */ cmd, /** @type {unknown} */ args) => {
        if (holding) await new Promise((resolve) => held.push(() => resolve(null)));
        return { result: await page.evaluate(([c, a]) => /** @type {any} */ (window).__HVN_FAKE__.pedal.handle(c, a), [cmd, args]) };
      });
      // Watched from before the page starts: every text the page ever puts into the document.
      await page.addInitScript(() => {
        const alarms = /** @type {string[]} */ ([]);
        /** @type {any} */ (window).__hvnAlarms = alarms;
        const look = (/** @type {string | null} */ text) => {
          for (const alarm of ["MISSING", "Missing Critical Hardware"]) if (text?.includes(alarm)) alarms.push(alarm);
        };
        new MutationObserver((records) => {
          for (const record of records) {
            if (record.type === "characterData") look(record.target.textContent);
            for (const node of record.addedNodes) look(node.textContent);
          }
        }).observe(document, { subtree: true, childList: true, characterData: true });
      });
      await page.goto(`${t.app}/dashboard`);
      const w = wizard(page);
      for (const name of ["clutch", "brake", "throttle"]) {
        await until(async () => (await w.getByTestId(`tile-${name}`).textContent()) === "Establishing Link...", `the ${name} tile waits for the link`);
      }
      assert.equal(await page.getByTestId("connection-status").textContent(), "Establishing Link...");
      assert.equal(await w.getByRole("button", { name: "Start Calibration" }).isDisabled(), true);
      holding = false;
      for (const release of held.splice(0)) release();
      for (const name of ["clutch", "brake", "throttle"]) {
        await until(async () => (await w.getByTestId(`tile-${name}`).textContent()) === "DETECTED", `the ${name} is detected`);
      }
      await until(() => w.getByRole("button", { name: "Start Calibration" }).isEnabled(), "the wizard can start");
      assert.deepEqual(await page.evaluate(() => /** @type {any} */ (window).__hvnAlarms), [], "no pedal showed as missing");
    },
  },
  {
    name: "the wizard can be skipped for good and still opens from the sidebar",
    async run(t) {
      const page = await dashboard(t, { raw: { ch2: DROP_OUT } });
      const w = wizard(page);
      await w.getByText("Missing Critical Hardware").waitFor();
      assert.equal(await w.getByRole("button", { name: "Start Calibration" }).isDisabled(), true);
      const skipKey = () => page.evaluate(() => localStorage.getItem("hvn_skip_wizard"));
      const box = w.getByRole("checkbox", { name: "Do not ask me this again" });
      await box.click();
      assert.equal(await skipKey(), "true");
      await box.click();
      assert.equal(await skipKey(), null);
      await box.click();
      await w.getByRole("button", { name: "Close Wizard" }).click();
      await w.waitFor({ state: "detached" });

      await page.reload();
      await page.getByTestId("profile-management").waitFor();
      await readingsAfter(page);
      assert.equal(await wizard(page).count(), 0, "the wizard stays closed once skipped");

      await page.getByRole("button", { name: "Calibration Wizard" }).click();
      await wizard(page).waitFor();
      assert.equal(new URL(page.url()).search, "?wizard=true");
      await wizard(page).getByRole("button", { name: "Close", exact: true }).click();
      await wizard(page).waitFor({ state: "detached" });
      assert.equal(new URL(page.url()).search, "");
      // The button asks again.
      await page.getByRole("button", { name: "Calibration Wizard" }).click();
      await wizard(page).waitFor();
    },
  },
];
