// @ts-check
// Reaching the fake shell inside a test page. Everything runs as functions handed to the page
// (never as source text), because the page's policy forbids evaluating strings.

/** @typedef {import("playwright-core").Page} Page */

/**
 * Polls a condition from the test side until it holds.
 * @param {() => Promise<unknown>} condition
 * @param {string} what
 */
export async function until(condition, what, timeoutMs = 10_000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    if (await condition()) return;
    if (Date.now() > end) throw new Error(`Timed out waiting until ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

/** @param {Page} page @param {string} event @returns {Promise<number>} */
export const listenerCount = (page, event) =>
  page.evaluate((e) => /** @type {any} */ (window).__HVN_FAKE__.listenerCount(e), event);

/** @param {Page} page */
export const requestClose = (page) => page.evaluate(() => /** @type {any} */ (window).__HVN_FAKE__.requestClose());

/** @param {Page} page @returns {Promise<boolean>} */
export const destroyed = (page) => page.evaluate(() => /** @type {any} */ (window).__HVN_FAKE__.destroyed);

/**
 * The arguments of the recorded calls of a shell service.
 * @param {Page} page @param {string} service @param {string} op
 * @returns {Promise<any[]>}
 */
export const shellCalls = (page, service, op) =>
  page.evaluate(
    ([s, o]) => /** @type {any} */ (window).__HVN_FAKE__.shellCalls(s, o).map((/** @type {any} */ c) => c.args),
    [service, op],
  );

/** @param {Page} page */
export const waitForCloseWatcher = (page) =>
  until(async () => (await listenerCount(page, "window://close-requested")) === 1, "the page watches the close request");

/** @param {Page} page */
export const waitForDestroyed = (page) => until(() => destroyed(page), "the window is destroyed");
