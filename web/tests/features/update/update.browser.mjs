// @ts-check
// Browser tests of the application update on the dashboard with the fake shell: the update
// dialog through the states the back end pushes, skipping, the after-update note first, the
// last-resort check of the maker's web site, and the Linux preflight of a firmware update that
// waits for the USB access dialog's report.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { until } from "../../browser/helpers.mjs";
import { FIRMWARE_1_3_0, firmwareCatalogue } from "../../fakes/firmware-catalogue.js";

/** @typedef {import("playwright-core").Page} Page */

const WEBSITE = String(
  JSON.parse(readFileSync(new URL("../../../../config/build-settings.json", import.meta.url), "utf8")).websiteOrigin,
).replace(/\/+$/, "");

/** @param {Page} page @param {string} cmd @returns {Promise<any[]>} */
const invokes = (page, cmd) =>
  page.evaluate((c) => /** @type {any} */ (window).__HVN_FAKE__.invokes(c).map((/** @type {any} */ x) => x.args), cmd);

/** @param {Page} page @param {unknown} view */
const push = (page, view) => page.evaluate((v) => /** @type {any} */ (window).__HVN_FAKE__.emit("app-update://state", v), view);

/** @param {Record<string, unknown>} [more] */
const offer = (more = {}) => ({
  version: "1.3.0",
  channel: "stable",
  notes: "All notes.",
  notesByVersion: [
    { version: "1.3.0", notes: "Faster start." },
    { version: "1.2.4", notes: "Fixes <b>bold</b> claims." },
  ],
  firmware: "1.3.0",
  security: false,
  file: "configurator-1.3.0-setup.exe",
  installable: true,
  ...more,
});

/** @param {Record<string, unknown>} status @param {Record<string, unknown>} [more] */
const view = (status, more = {}) => ({
  available: true,
  debug: false,
  kind: "nsis",
  autoDownload: false,
  skipped: null,
  status,
  afterUpdate: null,
  ...more,
});

/** @param {import("../../browser/types").TestContext} t @param {unknown} state @param {Record<string, unknown>} [commands] */
async function dashboard(t, state, commands = {}) {
  const page = await t.newPage({
    shell: { commands: { app_update_state: { result: state }, stats_set_pedal: { result: null }, ...commands } },
  });
  await page.goto(`${t.app}/dashboard/system`);
  return page;
}

/** @type {import("../../browser/types").BrowserTest[]} */
export const tests = [
  {
    name: "update: the dialog follows the back end from offer to download, progress and restart",
    async run(t) {
      const page = await dashboard(t, view({ state: "available", offer: offer() }), {
        app_update_restart: { error: "A firmware update is running. Restart when it has finished." },
      });
      const dialog = page.getByTestId("update-dialog");
      await dialog.waitFor();
      await dialog.getByText("Software Update Available").waitFor();
      await dialog.getByText("v1.3.0", { exact: true }).first().waitFor();
      // Two versions of notes: two headed sections, as plain text.
      assert.deepEqual(await dialog.getByTestId("release-notes").locator("h4").allTextContents(), ["v1.3.0", "v1.2.4"]);
      await dialog.getByText("Fixes <b>bold</b> claims.").waitFor();
      assert.equal(await dialog.getByTestId("release-notes").locator("b").count(), 0);
      await dialog.getByText("Included Firmware").waitFor();
      await dialog.getByRole("button", { name: "Download and install" }).click();
      await until(async () => (await invokes(page, "app_update_download")).length === 1, "the download is asked for");

      await push(page, view({ state: "downloading", offer: offer(), done: 1_500_000, total: 3_000_000 }));
      await dialog.getByText("Downloading: 50 % (1.5 of 3.0 MB)").waitFor();
      await push(page, view({ state: "downloading", offer: offer(), done: 3_100_000, total: 3_000_000 }));
      await dialog.getByText("Downloading: 100 % (3.1 of 3.0 MB)").waitFor();
      await push(page, view({ state: "downloading", offer: offer(), done: 1_000_000, total: 0 }));
      await dialog.getByText("Downloading: 1.0 MB").waitFor();
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await until(async () => (await invokes(page, "app_update_cancel")).length === 1, "the download is cancelled");

      await push(page, view({ state: "failed", offer: offer(), why: "The connection broke off" }));
      await dialog.getByText("The download failed: The connection broke off").waitFor();
      await dialog.getByRole("button", { name: "Try again" }).waitFor();

      await push(page, view({ state: "ready", offer: offer() }));
      await dialog
        .getByText("The app closes and starts again in the new version. Mechanical Setup work that isn't saved in My setups is lost.")
        .waitFor();
      await dialog.getByRole("button", { name: "Restart to update" }).click();
      await dialog.getByTestId("restart-error").filter({ hasText: "A firmware update is running. Restart when it has finished." }).waitFor();
      assert.equal(await dialog.isVisible(), true);
    },
  },
  {
    name: "update rows: download, cancel, a refused update as an error and the automatic-download switch",
    async run(t) {
      const page = await dashboard(t, view({ state: "upToDate" }, { autoDownload: true }), {
        app_update_check_now: { pending: true },
        app_update_set_auto_download: { result: view({ state: "upToDate" }, { autoDownload: false }) },
      });
      const rows = page.getByTestId("update-controls");
      const status = rows.getByTestId("update-status");
      await status.filter({ hasText: "Up to date" }).waitFor();
      assert.equal(await page.getByTestId("update-offer-row").count(), 0);
      // A check from the button keeps it disabled until the back end answers.
      const check = rows.getByRole("button", { name: "Check for updates" });
      await check.click();
      await until(async () => (await invokes(page, "app_update_check_now")).length === 1, "the check is asked for");
      assert.equal(await check.isDisabled(), true);

      await push(page, view({ state: "failed", offer: offer(), why: "The connection broke off" }, { autoDownload: true }));
      await status.filter({ hasText: "The download of v1.3.0 failed: The connection broke off" }).waitFor();
      assert.equal(await status.getAttribute("role"), "alert");
      await rows.getByRole("button", { name: "Try again" }).click();
      await until(async () => (await invokes(page, "app_update_download")).length === 1, "the download is asked for");

      await push(page, view({ state: "downloading", offer: offer(), done: 1_500_000, total: 3_000_000 }, { autoDownload: true }));
      await status.filter({ hasText: "Downloading v1.3.0: 50 % (1.5 of 3.0 MB)" }).waitFor();
      assert.equal(await rows.getByTestId("update-progress").getAttribute("aria-valuenow"), "50");
      assert.equal(await check.isDisabled(), true);
      assert.equal(await rows.getByRole("button", { name: "Download and install" }).count(), 0);
      await push(page, view({ state: "downloading", offer: offer(), done: 3_100_000, total: 3_000_000 }, { autoDownload: true }));
      await status.filter({ hasText: "100 %" }).waitFor();
      assert.equal(await rows.getByTestId("update-progress").getAttribute("aria-valuenow"), "100");
      await rows.getByRole("button", { name: "Cancel" }).click();
      await until(async () => (await invokes(page, "app_update_cancel")).length === 1, "the download is cancelled");

      await push(page, view({ state: "refused", version: "1.3.0" }, { autoDownload: true }));
      await status.filter({ hasText: "The update to v1.3.0 was refused: its signature isn't HVN's" }).waitFor();
      assert.equal(await status.getAttribute("role"), "alert");
      assert.equal(await rows.getByRole("button", { name: "Cancel" }).count(), 0);
      assert.equal(await rows.getByTestId("update-progress").count(), 0);
      assert.equal(await check.isDisabled(), true, "the earlier check has not answered yet");

      await push(page, view({ state: "ready", offer: offer() }, { autoDownload: true }));
      const offerRow = page.getByTestId("update-offer-row");
      await offerRow.getByText("Update Available!").waitFor();
      // A ready update opens the dialog by itself; once closed, the row opens it again.
      const dialog = page.getByTestId("update-dialog");
      await dialog.waitFor();
      await dialog.getByRole("button", { name: "Close" }).click();
      await dialog.waitFor({ state: "detached" });
      await offerRow.getByRole("button", { name: "Restart to update" }).click();
      await dialog.getByRole("button", { name: "Restart to update" }).waitFor();
      await dialog.getByRole("button", { name: "Close" }).click();
      await dialog.waitFor({ state: "detached" });

      const autoSwitch = rows.getByRole("switch", { name: "Download updates automatically" });
      assert.equal(await autoSwitch.getAttribute("aria-checked"), "true");
      await rows.getByText("Download new versions in the background. The app asks before it restarts into one.").waitFor();
      await autoSwitch.click();
      await until(async () => (await invokes(page, "app_update_set_auto_download")).length === 1, "the setting is stored");
      assert.deepEqual(await invokes(page, "app_update_set_auto_download"), [{ on: false }]);
      await until(async () => (await autoSwitch.getAttribute("aria-checked")) === "false", "the switch follows the answer");
    },
  },
  {
    name: "update: a ticked skip box stores the skip; closing without it only hides the version",
    async run(t) {
      const page = await dashboard(t, view({ state: "ready", offer: offer() }), {
        app_update_skip: { result: view({ state: "upToDate" }, { skipped: "1.3.0" }) },
      });
      const dialog = page.getByTestId("update-dialog");
      await dialog.waitFor();
      await dialog.getByRole("button", { name: "Close" }).click();
      await dialog.waitFor({ state: "detached" });
      assert.equal((await invokes(page, "app_update_skip")).length, 0);
      // The same release pushed again stays hidden for this visit.
      await push(page, view({ state: "ready", offer: offer({ notes: "Other." }) }));
      await page.getByTestId("system-diagnostics-view").waitFor();
      assert.equal(await dialog.count(), 0);

      const second = await dashboard(t, view({ state: "ready", offer: offer() }), {
        app_update_skip: { result: view({ state: "upToDate" }, { skipped: "1.3.0" }) },
      });
      const again = second.getByTestId("update-dialog");
      await again.waitFor();
      await again.getByRole("checkbox").click();
      await again.getByRole("button", { name: "Later" }).click();
      await until(async () => (await invokes(second, "app_update_skip")).length === 1, "the skip is stored");
      assert.deepEqual(await invokes(second, "app_update_skip"), [{ version: "1.3.0" }]);
    },
  },
  {
    name: "update: a security release opens although skipped, offers no skip box and is never skipped",
    async run(t) {
      const page = await dashboard(t, view({ state: "ready", offer: offer({ security: true }) }, { skipped: "1.3.0" }));
      const dialog = page.getByTestId("update-dialog");
      await dialog.waitFor();
      assert.equal(await dialog.getByRole("checkbox").count(), 0);
      await dialog.getByRole("button", { name: "Later" }).click();
      await dialog.waitFor({ state: "detached" });
      assert.equal((await invokes(page, "app_update_skip")).length, 0);
    },
  },
  {
    name: "update: the after-update note comes before the update dialog",
    async run(t) {
      const note = { version: "1.2.3", notes: "Welcome.", notesByVersion: [], installed: false };
      const page = await dashboard(t, view({ state: "ready", offer: offer() }, { afterUpdate: note }), {
        app_update_after_shown: { result: null },
      });
      const shown = page.getByTestId("after-update-note");
      await shown.waitFor();
      await shown.getByText("The update to v1.2.3 didn't install").waitFor();
      assert.equal(await page.getByTestId("update-dialog").count(), 0);
      // The system can't open the downloads page: its address is there to copy.
      await page.evaluate(() => /** @type {any} */ (window).__HVN_FAKE__.setShellAnswer("opener.openUrl", { error: "no browser" }));
      await shown.getByRole("button", { name: "Downloads page" }).click();
      await shown.getByTestId("downloads-address").filter({ hasText: `${WEBSITE}/downloads` }).waitFor();
      await shown.getByRole("button", { name: "OK" }).click();
      await page.getByTestId("update-dialog").waitFor();
      assert.equal((await invokes(page, "app_update_after_shown")).length, 1);
    },
  },
  {
    name: "update: when the back end can't tell, the maker's web site is asked once",
    async run(t) {
      const page = await t.newPage({ shell: { commands: { app_update_state: { result: view({ state: "idle" }, { available: false }) } } } });
      let asked = 0;
      await page.route(`${WEBSITE}/api/version.json`, (route) => {
        asked++;
        return route.fulfill({
          status: 200,
          contentType: "application/json",
          body: JSON.stringify({ latest_version: "v1.4.0", release_notes: "From the site.", firmware_version: "" }),
        });
      });
      await page.goto(`${t.app}/dashboard/system`);
      const dialog = page.getByTestId("update-dialog");
      await dialog.waitFor();
      await dialog.getByRole("button", { name: "Download Update" }).waitFor();
      assert.equal(await dialog.getByRole("button", { name: "Download and install" }).count(), 0);
      await dialog.getByRole("button", { name: "Close" }).click();
      await push(page, view({ state: "checkFailed", why: "offline" }, { available: false }));
      await push(page, view({ state: "idle" }, { available: false }));
      await page.getByRole("link", { name: "Travel Analyzer (Beta)" }).click();
      await page.getByTestId("travel-analyzer-view").waitFor();
      assert.equal(asked, 1);
    },
  },
  {
    name: "firmware on Linux: the preflight is tried again once the USB access dialog reports an install",
    async run(t) {
      const noAccess = { code: "noAccess", message: "This user can't open the pedal over USB.", inUpdateMode: false, log: "" };
      const page = await t.newPage({
        shell: {
          pedal: { firmware: { layout: 2, major: 1, minor: 2, patch: 0, minAppMajor: 1, minAppMinor: 0, buildId: "a1", signingKey: "hvn-1" } },
          commands: {
            platform_info: { result: { os: "linux", steamos: false } },
            server_info: { result: { url: t.app, kind: "remote", problem: null } },
            fetch_firmware_catalogue: { result: firmwareCatalogue([FIRMWARE_1_3_0]) },
            usb_access_preflight: { sequence: [{ error: noAccess }, { error: noAccess }, { result: null }] },
            usb_access_status: { result: { ruleState: "none", rule: "rule", manualCommands: "sudo true", pedal: null } },
            install_usb_access: { result: { outcome: "installed", detail: null } },
            download_firmware: { pending: true },
            stats_set_pedal: { result: null },
          },
        },
      });
      await page.goto(`${t.app}/dashboard/system`);
      const action = page.getByTestId("firmware-action");
      await until(async () => (await action.textContent()) === "Update to 1.3.0", "the card offers the update");
      await action.click();
      await page.getByTestId("flash-confirm").getByRole("button", { name: "Update" }).click();
      const access = page.getByTestId("usb-access-dialog");
      await access.waitFor();
      await page.getByTestId("flash-note").filter({ hasText: "Allow access to the pedal to continue." }).waitFor();
      assert.equal((await invokes(page, "usb_access_preflight")).length, 1);
      await access.getByRole("button", { name: "Continue" }).click();
      await access.getByTestId("usb-access-result").waitFor();
      await access.getByRole("button", { name: "Close" }).first().click();
      // Tried again 1 second apart until it passes, then on to the download.
      await until(async () => (await invokes(page, "download_firmware")).length === 1, "the run goes on to the download");
      assert.equal((await invokes(page, "usb_access_preflight")).length, 3);
      assert.equal(
        await page.getByTestId("flash-progress").locator('[data-step="drivers"]').getAttribute("data-mark"),
        "done",
      );
    },
  },
];
