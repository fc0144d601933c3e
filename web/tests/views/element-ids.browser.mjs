// @ts-check
// Every view and the dialogs opened from it, with the fake shell and pedal and the fake server:
// no element id repeats in the document (the Mechanical Setup page keeps its three pedal tabs
// mounted at once), and a shown label points at a shown control beside it, so that clicking it
// or a screen reader naming a control reaches the one the user sees.
import assert from "node:assert/strict";
import { until } from "../browser/helpers.mjs";
import { solved, withSetupPage } from "./mechanical-setup/mechanical-setup.browser.mjs";
// The optional cards of System & Diagnostics and USB access shown: their controls are labelled too.
import { COMMANDS } from "./screens.browser.mjs";

/** @typedef {import("playwright-core").Page} Page */

/** How far above or below its control a label may stand, in CSS px. */
const BESIDE_PX = 32;

/**
 * What is wrong with the document's ids and labels as it stands: every id held by more than one
 * element, and every shown label whose control is missing, hidden or away from it; and how many
 * shown labels name a control.
 * @param {Page} page
 * @returns {Promise<{ problems: string[], labels: number }>}
 */
const idProblems = (page) =>
  page.evaluate((besidePx) => {
    /** @type {string[]} */
    const problems = [];
    /** @type {Map<string, number>} */
    const counts = new Map();
    for (const el of document.querySelectorAll("[id]")) counts.set(el.id, (counts.get(el.id) ?? 0) + 1);
    for (const [id, count] of counts) if (count > 1) problems.push(`id "${id}" is held by ${count} elements`);
    let labels = 0;
    for (const label of document.querySelectorAll("label[for]")) {
      if (!label.checkVisibility()) continue;
      labels++;
      const name = `label "${label.textContent?.trim()}"`;
      const target = document.getElementById(/** @type {HTMLLabelElement} */ (label).htmlFor);
      if (!target) {
        problems.push(`${name} points at no element`);
        continue;
      }
      if (!target.checkVisibility()) {
        problems.push(`${name} points at a hidden ${target.tagName.toLowerCase()}`);
        continue;
      }
      // Beside: on the same line, or just above or below it; and the smallest element holding
      // both holds no other label.
      const a = label.getBoundingClientRect();
      const b = target.getBoundingClientRect();
      const sameLine = a.top < b.bottom && b.top < a.bottom;
      const stacked = a.left < b.right && b.left < a.right && Math.max(a.top - b.bottom, b.top - a.bottom) <= besidePx;
      if (!sameLine && !stacked) problems.push(`${name} is neither on the line of its control nor just above or below it`);
      let common = label.parentElement;
      while (common && !common.contains(target)) common = common.parentElement;
      const around = common?.querySelectorAll("label").length ?? Infinity;
      if (around > 1) problems.push(`${name} shares the smallest element around it and its control with ${around - 1} other labels`);
    }
    return { problems, labels };
  }, BESIDE_PX);

/** @param {Page} page @param {string} where @returns {Promise<number>} the shown labels of controls */
async function assertIds(page, where) {
  const { problems, labels } = await idProblems(page);
  assert.deepEqual(problems, [], where);
  return labels;
}

/**
 * Opens a dialog with `open`, checks the document while it shows and closes it with Escape.
 * @param {Page} page @param {string} where @param {() => Promise<void>} open
 */
async function inDialog(page, where, open) {
  await open();
  const dialog = page.getByRole("dialog");
  await dialog.first().waitFor();
  await assertIds(page, where);
  await page.keyboard.press("Escape");
  await until(async () => (await dialog.count()) === 0, `${where} is closed`);
}

/**
 * The notices, fetched a moment after a dashboard view opens, push the view down: a click before
 * them could land where its button was.
 * @param {Page} page
 */
const noticesShown = (page) => until(async () => (await page.getByTestId("notice").count()) === 2, "the notices show");

/** @type {import("../browser/types").BrowserTest[]} */
export const tests = [
  {
    name: "element ids: no id repeats and every label names the control beside it, on every view and dialog",
    async run(t) {
      await withSetupPage(t, { commands: COMMANDS }, async (page) => {
        // Mechanical Setup: the three pedal tabs are in the document at once.
        await solved(page, "brake");
        await noticesShown(page);
        await until(async () => (await page.locator('[data-testid="force-point"]').count()) === 3, "every pedal is solved");
        for (const tab of ["Throttle", "Brake", "Clutch"]) {
          await page.getByRole("tab", { name: tab }).click();
          const labels = await assertIds(page, `Mechanical Setup, ${tab}`);
          assert.ok(labels >= 7, `Mechanical Setup, ${tab}: ${labels} labelled controls`);
        }
        await page.getByRole("tab", { name: "Brake" }).click();
        const brake = page.getByTestId("brake-view");
        await inDialog(page, "the preload measure", () => brake.getByRole("button", { name: "Measure", exact: true }).click());
        await inDialog(page, "the setup share", () => brake.getByRole("button", { name: "Share", exact: true }).click());
        await inDialog(page, "the setup code", () => brake.getByRole("button", { name: "Open code" }).click());

        // The other views, on the same page server (its policy lets the page reach the fake server).
        const origin = new URL(page.url()).origin;
        await page.goto(`${origin}/`);
        await page.getByTestId("start-screen").waitFor();
        await assertIds(page, "the start screen");
        await inDialog(page, "the start screen's logs", () => page.getByRole("button", { name: "Having trouble connecting? View System Logs" }).click());

        await page.goto(`${origin}/dashboard`);
        await page.getByTestId("apply-bar").waitFor();
        await noticesShown(page);
        await assertIds(page, "Calibration & Curves");
        await page.getByRole("switch", { name: "Advanced Debug" }).click();
        await assertIds(page, "Calibration & Curves with Advanced Debug");
        await inDialog(page, "the brake zero", () => page.getByRole("button", { name: "Zero Brake" }).click());
        await inDialog(page, "the curve editor", () => page.getByRole("button", { name: "Edit the brake curve" }).click());
        await inDialog(page, "the export", () => page.getByRole("button", { name: "Export" }).click());
        await inDialog(page, "the profile share", async () => {
          await page.getByRole("button", { name: "Export" }).click();
          await page.getByRole("button", { name: "Share as code" }).click();
        });
        await page.getByRole("button", { name: "Profiles" }).click();
        await assertIds(page, "the profile grid");

        await page.goto(`${origin}/dashboard/travel`);
        await page.getByTestId("travel-analyzer-view").waitFor();
        await noticesShown(page);
        await assertIds(page, "Travel Analyzer");

        await page.goto(`${origin}/dashboard/system`);
        await page.getByTestId("firmware-version-row").getByText("v1.2.0").waitFor();
        await page.getByTestId("usage-statistics-card").waitFor();
        await noticesShown(page);
        await assertIds(page, "System & Diagnostics");
        await inDialog(page, "the diagnostics", () => page.getByRole("button", { name: "Send diagnostics to HVN" }).click());
        await inDialog(page, "the system logs", () => page.getByRole("button", { name: "View System Logs" }).click());
        await inDialog(page, "the USB access", () => page.getByTestId("usb-access-card").getByRole("button", { name: "Allow access to the pedal" }).click());
      });
    },
  },
  {
    name: "element ids: the first-run wizard repeats no id",
    async run(t) {
      const page = await t.newPage({ firstStart: true });
      await page.goto(`${t.app}/dashboard`);
      await page.getByRole("button", { name: "Start Calibration" }).waitFor();
      await assertIds(page, "the wizard");
    },
  },
];
