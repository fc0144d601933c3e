// @ts-check
// Browser tests of the firmware update flow on System & Diagnostics, with the fake shell and its
// fake pedal: the run from the list to the reconnected pedal, every flash failure with its advice,
// a flash that answers null without the pedal coming back, the key switch, and a dialog that
// nothing closes while the run is under way.
import assert from "node:assert/strict";
import { until } from "../../browser/helpers.mjs";

/** @typedef {import("playwright-core").Page} Page */
/** @typedef {import("../../fakes/fake-shell").FakeShellConfig} FakeShellConfig */

/** @param {Page} page @param {string} cmd @returns {Promise<any[]>} */
const invokes = (page, cmd) =>
  page.evaluate((c) => /** @type {any} */ (window).__HVN_FAKE__.invokes(c).map((/** @type {any} */ x) => x.args), cmd);

const SHA_1 = "1".repeat(64);
const SHA_2 = "2".repeat(64);

/** @param {string} version @param {string} sha256 @param {Record<string, unknown>} [more] */
const entry = (version, sha256, more = {}) => ({
  version,
  buildId: "b2",
  channel: "stable",
  released: "2026-11-02",
  url: `https://fw.example.test/${version}.bin`,
  size: 100_000,
  sha256,
  minApp: "1.0",
  security: false,
  notes: "Smoother brake readings.",
  signingKey: "hvn-1",
  ...more,
});

/** @param {number} major @param {number} minor @param {number} patch @param {string} signingKey @param {string} buildId */
const info = (major, minor, patch, signingKey = "hvn-1", buildId = "b2") => ({
  layout: 2,
  major,
  minor,
  patch,
  minAppMajor: 1,
  minAppMinor: 0,
  buildId,
  signingKey,
});

/** @param {string} version @param {string} sha256 @param {string} signingKey */
const downloaded = (version, sha256, signingKey = "hvn-1") => ({
  channelMessages: [
    {
      arg: "onProgress",
      messages: [
        { received: 50_000, total: 100_000 },
        { received: 100_000, total: 100_000 },
      ],
    },
  ],
  result: { path: `/cache/firmware-${version}.bin`, image: { version, buildNum: 7, buildId: "b2", size: 100_000, sha256, signingKey } },
});

const FLASH_EVENTS = [
  { kind: "stage", stage: "detaching" },
  { kind: "log", line: "dfu-util 0.11" },
  { kind: "stage", stage: "writing" },
  { kind: "progress", percent: 40 },
  { kind: "progress", percent: 100 },
  { kind: "stage", stage: "finishing" },
];

/**
 * A Windows pedal on firmware 1.2.0 with a list that offers 1.3.0.
 * The server is the page's own origin, so that the configurator check beside stays on it.
 * @param {string} app
 * @param {{ commands?: FakeShellConfig["commands"], pedal?: FakeShellConfig["pedal"], entries?: unknown[] }} [more]
 * @returns {FakeShellConfig}
 */
function shell(app, more = {}) {
  return {
    pedal: { firmware: info(1, 2, 0, "hvn-1", "a1"), firmwareAfterFlash: info(1, 3, 0), ...(more.pedal || {}) },
    commands: {
      platform_info: { result: { os: "windows", steamos: false } },
      server_info: { result: { url: app, kind: "remote", problem: null } },
      fetch_firmware_catalogue: {
        result: { entries: more.entries ?? [entry("1.3.0", SHA_1)], withdrawn: [], apps: [], outOfDate: false, betaReleases: false },
      },
      check_usb_drivers: { result: { needed: true, runtime: true, updateMode: true } },
      download_firmware: downloaded("1.3.0", SHA_1),
      flash_firmware: { channelMessages: [{ arg: "onEvent", messages: FLASH_EVENTS }], thenPedal: true },
      stats_record_flash: { result: null },
      stats_set_pedal: { result: null },
      ...(more.commands || {}),
    },
  };
}

/** @param {import("../../browser/types").TestContext} t @param {FakeShellConfig} config */
async function systemView(t, config) {
  const page = await t.newPage({ shell: config });
  await page.goto(`${t.app}/dashboard/system`);
  await page.getByTestId("pedal-firmware-card").waitFor();
  return page;
}

/** @param {Page} page @param {string} label */
async function startRun(page, label = "Update to 1.3.0") {
  const action = page.getByTestId("firmware-action");
  await until(async () => (await action.textContent()) === label, `the card offers "${label}"`);
  await action.click();
  const confirm = page.getByTestId("flash-confirm");
  await confirm.waitFor();
  await confirm.getByRole("button", { name: /^(Update|Install)$/ }).click();
}

/** @param {Page} page @param {"ok" | "failed"} state */
async function runEnds(page, state) {
  await until(
    async () => (await page.getByTestId("flash-progress").getAttribute("data-state-run")) === state,
    `the run ends ${state}`,
  );
}

/** @type {[string, boolean, string[]][]} */
const FLASH_ERRORS = [
  ["timeout", false, []],
  ["severalDuziro", false, []],
  ["writeFailed", true, ["The pedal may still be in update mode: try again, or unplug it and plug it back in to start the firmware it had."]],
  ["failed", false, []],
  ["notVerified", false, []],
  ["wrongKey", true, ["The pedal may still be in update mode: try again, or unplug it and plug it back in to start the firmware it had."]],
  ["busy", false, []],
  ["noPedal", false, ["The USB drivers can be reinstalled under Hardware Tools on this page."]],
  [
    "updateModeDriver",
    true,
    [
      "The pedal may still be in update mode: try again, or unplug it and plug it back in to start the firmware it had.",
      "The USB drivers can be reinstalled under Hardware Tools on this page.",
    ],
  ],
];

/** @type {import("../../browser/types").BrowserTest[]} */
export const tests = [
  {
    name: "firmware: an update runs from the list to the reconnected pedal",
    async run(t) {
      const page = await systemView(t, shell(t.app, ));
      await until(async () => (await page.getByTestId("firmware-installed").textContent()) === "v1.2.0 (a1)", "the pedal is described");
      await page.getByText("Firmware 1.3.0 is available for your pedal.").waitFor();
      await startRun(page);
      await runEnds(page, "ok");
      const dialog = page.getByTestId("flash-progress");
      await dialog.getByText("Firmware updated").waitFor();
      await dialog.getByText("The pedal runs firmware v1.3.0 (b2).").waitFor();
      assert.deepEqual(
        await dialog.locator("li").evaluateAll((items) => items.map((li) => li.getAttribute("data-mark"))),
        ["done", "done", "done", "done", "done", "done"],
      );
      await dialog.getByRole("button", { name: "Details" }).click();
      const log = await dialog.getByTestId("flash-log").textContent();
      assert.match(log ?? "", /Downloaded firmware 1\.3\.0, 100000 bytes, sha256 111111111111… checked\./);
      assert.match(log ?? "", /dfu-util 0\.11/);
      // Only the back end's own downloaded path reaches the flasher, never with another key.
      const flashes = await invokes(page, "flash_firmware");
      assert.equal(flashes.length, 1);
      assert.equal(flashes[0].path, "/cache/firmware-1.3.0.bin");
      assert.equal(flashes[0].allowOtherKey, false);
      assert.deepEqual(await invokes(page, "wait_for_pedal"), [{ timeoutMs: 120000 }]);
      const [record] = (await invokes(page, "stats_record_flash")).map((c) => c.record);
      assert.equal(record.result, "ok");
      assert.equal(record.step, "verify");
      assert.equal(record.fromVersion, "1.2.0");
      assert.equal(record.toVersion, "1.3.0");
      assert.equal(record.imageSha256, SHA_1);
      await dialog.getByRole("button", { name: "Close" }).click();
      await until(async () => (await page.getByTestId("firmware-installed").textContent()) === "v1.3.0 (b2)", "the card shows the new firmware");
      await page.getByText("Your pedal has the newest firmware. Nothing to do.").waitFor();
    },
  },
  {
    name: "firmware: nothing closes the progress dialog while the run is under way, and leaving the view keeps the run",
    async run(t) {
      const page = await systemView(
        t,
        shell(t.app, { commands: { flash_firmware: { channelMessages: [{ arg: "onEvent", messages: FLASH_EVENTS.slice(0, 4) }], pending: true } } }),
      );
      await startRun(page);
      const dialog = page.getByTestId("flash-progress");
      await until(async () => (await dialog.locator('[data-step="write"]').getAttribute("data-mark")) === "running", "the write runs");
      await dialog.getByText("40 %").waitFor();
      await page.keyboard.press("Escape");
      await page.mouse.click(5, 5);
      assert.equal(await dialog.isVisible(), true);
      assert.equal(await dialog.getByRole("button", { name: /Close|Try again/ }).count(), 0);
      await dialog.getByText("Keep the pedal plugged in.").waitFor();
      // The overlay keeps the pointer from the sidebar; a click dispatched on the link leaves anyway.
      await page.locator('a[href="/dashboard/travel"]').dispatchEvent("click");
      await page.getByTestId("travel-analyzer-view").waitFor();
      await page.locator('a[href="/dashboard/system"]').dispatchEvent("click");
      await page.getByTestId("pedal-firmware-card").waitFor();
      await until(async () => (await dialog.locator('[data-step="write"]').getAttribute("data-mark")) === "running", "the run goes on");
      assert.equal((await invokes(page, "flash_firmware")).length, 1);
      assert.equal(await page.getByTestId("firmware-action").isDisabled(), true);
    },
  },
  {
    name: "firmware: every flash failure shows its message and advice, and Try again runs afresh",
    async run(t) {
      const page = await systemView(t, shell(t.app, { commands: { flash_firmware: { error: { code: "timeout", message: "m-timeout", inUpdateMode: false, log: "" } } } }));
      await startRun(page);
      const dialog = page.getByTestId("flash-progress");
      for (const [index, [code, inUpdateMode, advice]] of FLASH_ERRORS.entries()) {
        if (index > 0) {
          await page.evaluate(
            ([c, u]) =>
              /** @type {any} */ (window).__HVN_FAKE__.setAnswer("flash_firmware", { error: { code: c, message: `m-${c}`, inUpdateMode: u, log: "" } }),
            [code, inUpdateMode],
          );
          await dialog.getByRole("button", { name: "Try again" }).click();
        }
        await runEnds(page, "failed");
        await dialog.getByText("The update failed").waitFor();
        const lines = await dialog.getByTestId("flash-failure").locator("p").allTextContents();
        assert.deepEqual(lines, [`m-${code}`, ...advice], `the failure ${code}`);
        assert.equal(await dialog.locator('[data-step="detach"]').getAttribute("data-mark"), "failed", `the step of ${code}`);
      }
      const records = (await invokes(page, "stats_record_flash")).map((c) => c.record.result);
      assert.deepEqual(records, ["timeout", "severalDuziro", "writeFailed", "failed", "failed", "failed", "failed", "noPedal", "updateModeDriver"]);
      // Closing after a failure gives the pedal back to the live readings.
      const connects = (await invokes(page, "connect_device")).length;
      await dialog.getByRole("button", { name: "Close" }).click();
      await until(async () => (await invokes(page, "connect_device")).length > connects, "the pedal link reconnects");
    },
  },
  {
    name: "firmware: while the pedal is away after a failed update, the card claims nothing about its firmware",
    async run(t) {
      const page = await systemView(
        t,
        shell(t.app, {
          pedal: { firmware: info(1, 3, 0) },
          commands: { flash_firmware: { error: { code: "writeFailed", message: "m-writeFailed", inUpdateMode: true, log: "" } } },
        }),
      );
      const installed = page.getByTestId("firmware-installed");
      await until(async () => (await installed.textContent()) === "v1.3.0 (b2)", "the pedal is described");
      await page.getByTestId("firmware-status").filter({ hasText: "Your pedal has the newest firmware. Nothing to do." }).waitFor();
      await startRun(page, "Reinstall 1.3.0");
      await runEnds(page, "failed");
      // The pedal stays away while the failure is shown; the choices keep its last firmware.
      await until(async () => (await installed.textContent()) === "Not connected", "the card shows the pedal away");
      assert.equal(await page.getByTestId("firmware-status").count(), 0, "no status line without the pedal");
      assert.equal(await page.getByTestId("firmware-action").textContent(), "Reinstall 1.3.0");
      await page.getByTestId("flash-progress").getByRole("button", { name: "Close" }).click();
      await until(async () => (await installed.textContent()) === "v1.3.0 (b2)", "the pedal is back");
      await page.getByTestId("firmware-status").filter({ hasText: "Your pedal has the newest firmware. Nothing to do." }).waitFor();
    },
  },
  {
    name: "firmware: a flash that answers null is no success when the pedal doesn't come back",
    async run(t) {
      const page = await systemView(t, shell(t.app, { commands: { flash_firmware: { result: null }, wait_for_pedal: { result: false } } }));
      await startRun(page);
      await runEnds(page, "failed");
      const dialog = page.getByTestId("flash-progress");
      await dialog.getByText("The update failed").waitFor();
      await dialog
        .getByText("The pedal didn't come back within 2 minutes. Unplug it and plug it back in. If the update didn't finish, the pedal starts the firmware it had.")
        .waitFor();
      assert.equal(await dialog.locator('[data-step="restart"]').getAttribute("data-mark"), "failed");
      const [record] = (await invokes(page, "stats_record_flash")).map((c) => c.record);
      assert.equal(record.result, "failed");
      assert.equal(record.step, "restart");
    },
  },
  {
    name: "firmware: a pedal with another key gets the same version signed with its key",
    async run(t) {
      const page = await systemView(
        t,
        shell(t.app, {
          entries: [entry("1.3.0", SHA_1), entry("1.3.0", SHA_2, { signingKey: "hvn-2" })],
          pedal: { firmwareAfterFlash: [info(1, 2, 0, "hvn-2", "a1"), info(1, 3, 0, "hvn-2")] },
          commands: { download_firmware: { sequence: [downloaded("1.3.0", SHA_1), downloaded("1.3.0", SHA_2, "hvn-2")] } },
        }),
      );
      await startRun(page);
      await runEnds(page, "ok");
      const dialog = page.getByTestId("flash-progress");
      await dialog.getByText("The pedal runs firmware v1.3.0 (b2).").waitFor();
      assert.deepEqual(
        (await invokes(page, "download_firmware")).map((c) => c.sha256),
        [SHA_1, SHA_2],
      );
      const flashes = await invokes(page, "flash_firmware");
      assert.deepEqual(
        flashes.map((c) => [c.path, c.allowOtherKey]),
        [
          ["/cache/firmware-1.3.0.bin", false],
          ["/cache/firmware-1.3.0.bin", false],
        ],
      );
      await dialog.getByRole("button", { name: "Details" }).click();
      await dialog
        .getByText("The pedal reports firmware 1.2.0 instead of 1.3.0. The pedal has HVN key 2: installing firmware 1.3.0 signed with it.")
        .waitFor();
      // Only the switched run records its attempt.
      assert.deepEqual((await invokes(page, "stats_record_flash")).map((c) => [c.record.result, c.record.imageSha256]), [["ok", SHA_2]]);
    },
  },
  {
    name: "firmware: the key switch never picks an entry this application is too old for",
    async run(t) {
      const page = await systemView(
        t,
        shell(t.app, {
          entries: [entry("1.3.0", SHA_1), entry("1.3.0", SHA_2, { signingKey: "hvn-2", minApp: "9.9" })],
          pedal: { firmwareAfterFlash: info(1, 2, 0, "hvn-2", "a1") },
        }),
      );
      await startRun(page);
      await runEnds(page, "failed");
      await page
        .getByTestId("flash-progress")
        .getByText("The pedal reports firmware 1.2.0 instead of 1.3.0. The update didn't stick: the pedal went back to the firmware it had.")
        .waitFor();
      assert.equal((await invokes(page, "flash_firmware")).length, 1);
    },
  },
];
