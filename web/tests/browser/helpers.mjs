// @ts-check
// Helpers of the browser tests: their temporary folders, their waits (until, watchFor,
// onHeldClock) and reaching the fake shell inside a test page. Everything runs as functions
// handed to the page (never as source text), because the page's policy forbids evaluating strings.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

/** @typedef {import("playwright-core").Page} Page */

/**
 * The tests' temporary folders not removed yet: removed when the run ends, also when it ends
 * on an error or an interrupt.
 * @type {Set<string>}
 */
const tempDirs = new Set();
process.on("exit", () => {
  for (const dir of tempDirs) rmSync(dir, { recursive: true, force: true });
});

/**
 * A temporary folder for a test, which removes it with removeTempDir when it ends.
 * @param {string} prefix
 */
export function tempDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  tempDirs.add(dir);
  return dir;
}

/** @param {string} dir */
export function removeTempDir(dir) {
  rmSync(dir, { recursive: true, force: true });
  tempDirs.delete(dir);
}

/**
 * How long a test waits for what it waits for before it gives up: only a safety net for a test
 * that would otherwise hang, never what decides a test on a busy machine.
 */
export const WAIT_LIMIT_MS = 60_000;

/**
 * Polls a condition from the test side until it holds. The condition is a state that lasts (a
 * value shown, a call recorded): what shows only for a moment is watched with watchFor instead.
 * @param {() => Promise<unknown>} condition
 * @param {string} what
 */
export async function until(condition, what, timeoutMs = WAIT_LIMIT_MS) {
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

let watches = 0;

/**
 * Watches from now on for `text` to show in an element matching `selector` inside `scope`: a
 * flash, a toast or a label that shows only for a moment, which a look after the action could
 * miss on a busy machine. Call it before the action that shows the text, then await `seen()`.
 * The text must not show yet.
 * @param {import("playwright-core").Locator} scope
 * @param {string} selector
 * @param {string} text
 */
export async function watchFor(scope, selector, text) {
  const key = `watch${++watches}`;
  await scope.evaluate(
    (root, [sel, shown, k]) => {
      const shows = () => [...root.querySelectorAll(sel)].some((element) => (element.textContent ?? "").includes(shown));
      if (shows()) throw new Error(`"${shown}" shows before the action`);
      const seen = /** @type {any} */ (window).__hvnSeen ?? (/** @type {any} */ (window).__hvnSeen = {});
      seen[k] = false;
      const observer = new MutationObserver(() => {
        if (!shows()) return;
        seen[k] = true;
        observer.disconnect();
      });
      observer.observe(root, { subtree: true, childList: true, characterData: true });
    },
    [selector, text, key],
  );
  const page = scope.page();
  return {
    /** Waits until the text has shown since the watch began. @param {string} [what] */
    seen: (what = `"${text}" showed`) => until(() => page.evaluate((k) => /** @type {any} */ (window).__hvnSeen?.[k] === true, key), what),
  };
}

/** One frame of the page's clock, in milliseconds. */
const FRAME_MS = 16;

/**
 * Lets the page run the tasks it has queued (React renders and effects run in tasks of their
 * own, outside the page's clock).
 * @param {Page} page
 */
const pageTasks = (page, rounds = 3) =>
  page.evaluate(async (n) => {
    for (let i = 0; i < n; i++) {
      await new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve(null);
        channel.port2.postMessage(null);
      });
    }
  }, rounds);

/**
 * Presses `button` to run a capture of live readings (Set Min, a wizard step, a preload measure)
 * on the page's clock, held by the test. A capture lasts a second of the page's clock and needs
 * ten readings in it; on a busy machine a second may bring fewer frames, and so fewer readings.
 * Here the clock stands still from before the press, then moves a frame at a time, each frame's
 * live read answered and handed on before the next, until the capture's time has passed: the
 * capture gets a second's readings however slow the machine is. The button is waited for first,
 * on the running clock (what shows it may need the clock). The page must have been opened after
 * page.clock.install(); its clock runs on by itself again afterwards.
 * @param {Page} page
 * @param {import("playwright-core").Locator} button starts the capture
 */
export async function onHeldClock(page, button, captureMs = 1_000) {
  await button.waitFor();
  await until(() => button.isEnabled(), "the button can be pressed");
  // Paused a frame ahead of the page's time; a page that got there first is paused already.
  for (;;) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + FRAME_MS);
      break;
    } catch (error) {
      if (!String(error).includes("Cannot fast-forward to the past")) throw error;
    }
  }
  try {
    await button.click();
    for (let passed = 0; passed < captureMs + 4 * FRAME_MS; passed += FRAME_MS) {
      await page.clock.runFor(FRAME_MS);
      await pageTasks(page);
    }
  } finally {
    await page.clock.resume();
  }
}

/**
 * In the page: from the next click on, watches for the moment the element with the test id
 * `target` is in the document and the one with `previous` (unless null) is not;
 * `window.__viewSwitch` then answers the milliseconds between the click and that moment. Handed
 * to the page by the browser tests and the benchmarks of the real window alike.
 * @param {[string, string | null]} ids
 */
export function watchNextSwitch([target, previous]) {
  const page = /** @type {any} */ (window);
  page.__viewSwitch = new Promise((done) => {
    /** @type {number | null} */
    let clickedAt = null;
    const look = () => {
      if (clickedAt === null) return;
      const drawn = document.querySelector(`[data-testid="${target}"]`) !== null;
      const gone = previous === null || document.querySelector(`[data-testid="${previous}"]`) === null;
      if (drawn && gone) {
        observer.disconnect();
        done(performance.now() - clickedAt);
      }
    };
    const observer = new MutationObserver(look);
    window.addEventListener(
      "click",
      () => {
        clickedAt = performance.now();
        observer.observe(document.body, { childList: true, subtree: true });
        look();
      },
      { capture: true, once: true },
    );
  });
  return true;
}
