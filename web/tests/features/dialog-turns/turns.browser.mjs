// @ts-check
// Browser tests of the dialogs that open by themselves (the after-update note, the update dialog,
// the statistics prompt, the first-run wizard): one at a time, none over a firmware update, while
// the USB access step of a firmware run and the "Unapplied Changes" dialogs open at once.
import assert from "node:assert/strict";
import { until, waitForCloseWatcher, requestClose } from "../../browser/helpers.mjs";
import { FIRMWARE_1_3_0, firmwareCatalogue } from "../../fakes/firmware-catalogue.js";

/** @typedef {import("playwright-core").Page} Page */

/** The dialogs each test tells apart, by the test id of their content. */
const DIALOGS = [
  "after-update-note",
  "update-dialog",
  "stats-consent-prompt",
  "calibration-wizard",
  "flash-progress",
  "usb-access-dialog",
  "close-guard",
];

/**
 * Records, from before the page's first script, every set of these dialogs that was in the
 * document at once.
 * @param {Page} page
 */
async function watchDialogs(page) {
  await page.addInitScript((ids) => {
    /** @type {string[]} */
    const seen = [];
    /** @type {any} */ (window).__dialogsSeen = seen;
    const look = () => {
      const open = ids.filter((id) => document.querySelector(`[data-testid="${id}"]`) !== null).join(",");
      if (seen.at(-1) !== open) seen.push(open);
    };
    new MutationObserver(look).observe(document, { childList: true, subtree: true });
  }, DIALOGS);
}

/** @param {Page} page @returns {Promise<string[][]>} */
const dialogsSeen = (page) =>
  page.evaluate(() => /** @type {string[]} */ (/** @type {any} */ (window).__dialogsSeen).map((s) => (s ? s.split(",") : [])));

/** The dialog's middle point belongs to it: nothing covers it. @param {import("playwright-core").Locator} dialog */
const onTop = (dialog) =>
  dialog.evaluate((el) => {
    const box = el.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return hit !== null && el.contains(hit);
  });

/** @param {Page} page @param {unknown} view */
const push = (page, view) => page.evaluate((v) => /** @type {any} */ (window).__HVN_FAKE__.emit("app-update://state", v), view);

const OFFER = { version: "1.3.0", channel: "stable", notes: "Faster start.", notesByVersion: [], firmware: null, security: false, file: "x.deb", installable: true };

/** @param {Record<string, unknown>} status @param {Record<string, unknown>} [more] */
const view = (status, more = {}) => ({
  available: true,
  debug: false,
  kind: "deb",
  autoDownload: true,
  skipped: null,
  status,
  afterUpdate: null,
  ...more,
});

const READY = view({ state: "ready", offer: OFFER });

/** How each dialog is closed. */
const CLOSE = {
  "after-update-note": "OK",
  "update-dialog": "Later",
  "stats-consent-prompt": "Don't share",
  "calibration-wizard": "Close Wizard",
};

/** @type {import("../../browser/types").BrowserTest[]} */
export const tests = [
  {
    name: "dialogs that open by themselves: one at a time, each in its turn, the update dialog after the after-update note",
    async run(t) {
      const note = { version: "1.2.3", notes: "Welcome to 1.2.3.", notesByVersion: [], installed: true };
      const page = await t.newPage({
        firstStart: true,
        shell: {
          commands: {
            stats_status: { result: { available: true, consent: null } },
            stats_set_consent: { result: null },
            stats_set_pedal: { result: null },
            app_update_state: { result: view({ state: "ready", offer: OFFER }, { afterUpdate: note }) },
            app_update_after_shown: { result: null },
          },
        },
      });
      await watchDialogs(page);
      await page.goto(`${t.app}/dashboard`);
      /** @type {string[]} */
      const order = [];
      while (order.length < 4) {
        /** @type {string | null} */
        let shown = null;
        await until(async () => {
          const open = (await dialogsSeen(page)).at(-1) ?? [];
          shown = open.find((id) => !order.includes(id)) ?? null;
          return shown !== null;
        }, `a dialog after ${order.join(", ") || "none"}`);
        const id = /** @type {keyof typeof CLOSE} */ (/** @type {string | null} */ (shown));
        const dialog = page.getByTestId(id);
        assert.ok(await onTop(dialog), `${id} is not covered`);
        await dialog.getByRole("button", { name: CLOSE[id], exact: true }).click();
        await dialog.waitFor({ state: "detached" });
        order.push(id);
      }
      assert.deepEqual([...order].sort(), Object.keys(CLOSE).sort());
      assert.ok(order.indexOf("after-update-note") < order.indexOf("update-dialog"), order.join(", "));
      const together = (await dialogsSeen(page)).filter((open) => open.length > 1);
      assert.deepEqual(together, [], "never two of them at once");
    },
  },
  {
    name: "dialogs that open by themselves: none over a firmware update; its USB access step opens at once",
    async run(t) {
      const noAccess = { code: "noAccess", message: "This user can't open the pedal over USB.", inUpdateMode: false, log: "" };
      /** @type {(answer: { error: unknown }) => void} */
      let answerDownload = () => {};
      const page = await t.newPage({
        shell: {
          pedal: { firmware: { layout: 2, major: 1, minor: 2, patch: 0, minAppMajor: 1, minAppMinor: 0, buildId: "a1", signingKey: "hvn-1" } },
          forward: ["download_firmware"],
          commands: {
            platform_info: { result: { os: "linux", steamos: false } },
            server_info: { result: { url: t.app, kind: "remote", problem: null } },
            app_update_state: { result: view({ state: "upToDate" }) },
            fetch_firmware_catalogue: { result: firmwareCatalogue([FIRMWARE_1_3_0]) },
            usb_access_preflight: { sequence: [{ error: noAccess }, { result: null }] },
            usb_access_status: { result: { ruleState: "none", rule: "rule", manualCommands: "sudo true", pedal: null } },
            install_usb_access: { result: { outcome: "installed", detail: null } },
            stats_record_flash: { result: null },
            stats_set_pedal: { result: null },
          },
        },
      });
      await page.exposeFunction("__HVN_TEST_BACKEND__", () => new Promise((resolve) => (answerDownload = resolve)));
      await watchDialogs(page);
      await page.goto(`${t.app}/dashboard/system`);
      const action = page.getByTestId("firmware-action");
      await until(async () => (await action.textContent()) === "Update to 1.3.0", "the card offers the update");
      await action.click();
      await page.getByTestId("flash-confirm").getByRole("button", { name: "Update" }).click();
      const progress = page.getByTestId("flash-progress");

      // The access dialog is a step of the run: it opens over the run's dialog at once.
      const access = page.getByTestId("usb-access-dialog");
      await access.waitFor();
      assert.ok(await onTop(access));
      // An update ready to install now waits for the run.
      await push(page, READY);
      await page.getByTestId("update-offer-row").waitFor();
      await access.getByRole("button", { name: "Continue" }).click();
      await access.getByTestId("usb-access-result").waitFor();
      await access.getByRole("button", { name: "Close" }).first().click();
      await until(async () => (await page.evaluate(() => /** @type {any} */ (window).__HVN_FAKE__.invokes("download_firmware").length)) === 1, "the download");
      await push(page, READY);
      await progress.getByText("Keep the pedal plugged in.", { exact: true }).waitFor();
      assert.ok(await onTop(progress), "the run's dialog is not covered");

      answerDownload({ error: "The connection broke off" });
      await progress.getByText("The update failed").waitFor();
      assert.equal(await page.getByTestId("update-dialog").count(), 0, "no update dialog over the run's outcome");
      await progress.getByRole("button", { name: "Close" }).first().click();
      await page.getByTestId("update-dialog").waitFor();

      const seen = await dialogsSeen(page);
      assert.ok(seen.some((open) => open.includes("flash-progress") && open.includes("usb-access-dialog")), seen.join(" | "));
      assert.ok(!seen.some((open) => open.includes("flash-progress") && open.includes("update-dialog")), seen.join(" | "));
    },
  },
  {
    name: "dialogs that open by themselves: the Unapplied Changes dialog opens over them at once",
    async run(t) {
      const page = await t.newPage({ shell: { commands: { app_update_state: { result: view({ state: "upToDate" }) }, stats_set_pedal: { result: null } } } });
      await page.goto(`${t.app}/dashboard`);
      await page.getByTestId("apply-bar").waitFor();
      await until(async () => (await page.getByTestId("connection-status").textContent()) === "CONNECTED", "the pedal is connected");
      await page.getByRole("button", { name: "End Point: step up" }).last().click();
      await page.getByText("Unapplied Changes", { exact: true }).waitFor();
      await waitForCloseWatcher(page);
      await push(page, READY);
      const update = page.getByTestId("update-dialog");
      await update.waitFor();
      await requestClose(page);
      const guard = page.getByTestId("close-guard");
      await guard.waitFor();
      assert.ok(await onTop(guard), "the guard is above the update dialog");
      await guard.getByRole("button", { name: "Stay Here" }).click();
      await guard.waitFor({ state: "detached" });
      await update.waitFor();
    },
  },
];
