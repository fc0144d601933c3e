// @ts-check
// Browser tests of the Travel Analyzer's chart with the fake shell and its fake pedal: the chart
// stays square and inside the window when the window is resized, during a capture and before one.
import assert from "node:assert/strict";

/** @typedef {import("playwright-core").Page} Page */

const DEFAULT_SIZE = { width: 1824, height: 1000 };
const SMALLEST_SIZE = { width: 1075, height: 768 };

/** @param {Page} page @param {string} when */
async function assertSquareInside(page, when) {
  const box = await page.getByTestId("travel-chart").evaluate((chart) => {
    const plot = /** @type {SVGElement} */ (chart.querySelector("svg")).parentElement?.getBoundingClientRect();
    const whole = chart.getBoundingClientRect();
    return { width: plot?.width ?? 0, height: plot?.height ?? 0, bottom: whole.bottom, right: whole.right, windowWidth: window.innerWidth, windowHeight: window.innerHeight };
  });
  const at = `${when}: ${JSON.stringify(box)}`;
  assert.ok(box.width > 0 && Math.abs(box.width - box.height) <= 1, `the plot is square ${at}`);
  assert.ok(box.bottom <= box.windowHeight && box.right <= box.windowWidth, `the chart is inside the window ${at}`);
}

/** @type {import("../../browser/types").BrowserTest[]} */
export const tests = [
  {
    name: "travel analyzer: the chart stays square and inside the window whatever the order of capture and resize",
    async run(t) {
      const page = await t.newPage();
      await page.setViewportSize(DEFAULT_SIZE);
      await page.goto(`${t.app}/dashboard/travel`);
      const view = page.getByTestId("travel-analyzer-view");
      await page.getByTestId("live-label").waitFor();
      await assertSquareInside(page, "at the default size");

      await view.getByRole("button", { name: "Start Capture" }).click();
      await view.getByRole("button", { name: "Stop Capture" }).waitFor();
      await page.setViewportSize(SMALLEST_SIZE);
      await assertSquareInside(page, "capturing, then resized to the smallest window");
      await page.setViewportSize(DEFAULT_SIZE);
      await assertSquareInside(page, "capturing, then resized to the default size");

      await view.getByRole("button", { name: "Stop Capture" }).click();
      await page.setViewportSize(SMALLEST_SIZE);
      await view.getByRole("button", { name: "Start Capture" }).click();
      await view.getByRole("button", { name: "Stop Capture" }).waitFor();
      await assertSquareInside(page, "resized to the smallest window, then capturing");
    },
  },
];
