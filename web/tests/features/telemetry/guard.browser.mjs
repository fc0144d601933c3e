// @ts-check
// Browser tests of the leave guard on its bench page: the held navigation and the held close.
import assert from "node:assert/strict";
import { destroyed, requestClose, shellCalls, waitForCloseWatcher, waitForDestroyed } from "../../browser/helpers.mjs";

/** @typedef {import("playwright-core").Page} Page */


/** @param {import("../../browser/types").TestContext} t */
async function bench(t) {
  const page = await t.newPage();
  await page.goto(`${t.harness}/dashboard`);
  await page.getByTestId("bench").waitFor();
  await waitForCloseWatcher(page);
  await page.getByRole("button", { name: "Make changes" }).click();
  return page;
}

/** The dialog covers the page: the point at its centre belongs to it. */
/** @param {Page} page */
async function dialogOnTop(page) {
  return page.getByRole("alertdialog").evaluate((dialog) => {
    const box = dialog.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return hit !== null && dialog.contains(hit);
  });
}

/** @type {import("../../browser/types").BrowserTest[]} */
export const tests = [
  {
    name: "leaving the dashboard with unapplied changes asks; Stay Here keeps them, Discard & Leave goes",
    async run(t) {
      const page = await bench(t);
      await page.getByRole("button", { name: "Go home" }).click();
      const dialog = page.getByRole("alertdialog");
      await dialog.waitFor();
      assert.equal(
        await dialog.getByText(/^The pedal is gone/).textContent(),
        "The pedal is gone, so the app goes back to Setup. That discards your unapplied changes to P3. Stay here to keep them while the app keeps looking for the pedal.",
      );
      assert.ok(await dialogOnTop(page));
      await dialog.getByRole("button", { name: "Stay Here" }).click();
      await dialog.waitFor({ state: "detached" });
      assert.equal(new URL(page.url()).pathname, "/dashboard");
      assert.equal(await page.getByTestId("dirty").textContent(), "true");

      await page.getByRole("link", { name: "System" }).click();
      await page.waitForURL(/\/dashboard\/system$/);
      assert.equal(await page.getByRole("alertdialog").count(), 0);

      await page.getByRole("button", { name: "Go home" }).click();
      await page.getByRole("alertdialog").getByRole("button", { name: "Discard & Leave" }).click();
      await page.getByTestId("home").waitFor();
      assert.equal(new URL(page.url()).pathname, "/");
    },
  },
  {
    name: "the pedal's return closes the leave dialog and keeps the changes",
    async run(t) {
      const page = await bench(t);
      await page.getByRole("button", { name: "Go home" }).click();
      await page.getByRole("alertdialog").waitFor();
      // The pedal comes back while the modal dialog is open.
      await page.evaluate(() => {
        const button = [...document.querySelectorAll("button")].find((b) => b.textContent === "Pedal back");
        button?.click();
      });
      await page.getByRole("alertdialog").waitFor({ state: "detached" });
      assert.equal(new URL(page.url()).pathname, "/dashboard");
      assert.equal(await page.getByTestId("dirty").textContent(), "true");
    },
  },
  {
    name: "closing the window with unapplied changes asks; Stay Here keeps it, Discard & Close destroys it",
    async run(t) {
      const page = await bench(t);
      await requestClose(page);
      const dialog = page.getByRole("alertdialog");
      await dialog.getByText("Closing the app discards your unapplied changes to P3.").waitFor();
      assert.ok(await dialogOnTop(page));
      await dialog.getByRole("button", { name: "Stay Here" }).click();
      await dialog.waitFor({ state: "detached" });
      assert.equal(await destroyed(page), false);

      await requestClose(page);
      await page.getByRole("alertdialog").getByRole("button", { name: "Discard & Close" }).click();
      await waitForDestroyed(page);
      assert.equal((await shellCalls(page, "window", "destroy")).length, 1);

      const applied = await bench(t);
      await applied.getByRole("button", { name: "Apply changes" }).click();
      await requestClose(applied);
      await waitForDestroyed(applied);
      assert.equal(await applied.getByRole("alertdialog").count(), 0);
    },
  },
];
