// @ts-check
// Browser tests of the switches between the dashboard's views while the pedal streams, on the
// bench page's "/views": the page's own frame and routes, a live reading published at every
// animation frame to a component of the current view, and every view's render slowed to 30 ms,
// longer than the gap between two readings. Mechanical Setup is offered by the fake server program.
import assert from "node:assert/strict";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { until, watchNextSwitch } from "../browser/helpers.mjs";
import { startStaticServer } from "../browser/static-server.mjs";
import { startFakeServer } from "../../../tests/fake_server/fake-server.mjs";

/** @typedef {import("playwright-core").Page} Page */
/** @typedef {import("playwright-core").Locator} Locator */

const web = fileURLToPath(new URL("../..", import.meta.url));
const FAKE_SERVER = process.env.HVN_FAKE_SERVER ?? resolve(web, "../build/hvn-fake-server");
const BASE = "/configurator/v1";
/** How soon after the click the target view must be drawn. */
const PROMPT_MS = 1_000;

const VIEWS = {
  calibration: "calibration-curves-view",
  mechanical: "mechanical-setup-view",
  travel: "travel-analyzer-view",
  system: "system-diagnostics-view",
};

/**
 * Starts watching, in the page, for the next click and then for the moment `target` is in the
 * document and `previous` is not; `click` clicks. Answers the milliseconds between the two.
 * @param {Page} page @param {string} target @param {string | null} previous @param {() => Promise<void>} click
 */
async function clickAndTime(page, target, previous, click) {
  await page.evaluate(watchNextSwitch, /** @type {[string, string | null]} */ ([target, previous]));
  await click();
  return /** @type {number} */ (await page.evaluate(() => /** @type {any} */ (window).__viewSwitch));
}

/** @param {Page} page */
const markedEntries = (page) => page.locator('[data-slot=sidebar] a[aria-current="page"]').allTextContents();

/** @param {Page} page @param {string} name */
const sidebarLink = (page, name) => page.locator("[data-slot=sidebar]").getByRole("link", { name, exact: true });

/** Whether the readings reach the current view: its reader shows a new one within a while. @param {Page} page */
async function streaming(page) {
  const reader = page.getByTestId("bench-live-reading").first();
  await reader.waitFor({ state: "attached" });
  const count = () => page.evaluate(() => /** @type {any} */ (window).__HVN_FAKE__.invokes("read_live_values").length);
  const before = await count();
  await until(async () => (await count()) > before + 10, "live readings keep arriving");
}

/** @type {import("../browser/types").BrowserTest[]} */
export const tests = [
  {
    name: "navigation: while the pedal streams, every switch draws its view at once and the sidebar marks it; a notice's firmware button lands on the firmware card",
    async run(t) {
      const server = await startFakeServer(FAKE_SERVER, { configurator: { modelVersion: "fake-9" } });
      const harness = await startStaticServer({
        root: `${web}/tests/browser/.harness-dist`,
        index: "tests/browser/harness/index.html",
        connect: [server.origin],
      });
      try {
        const now = Date.now();
        const page = await t.newPage({
          shell: {
            commands: {
              server_info: { result: { url: `${server.origin}${BASE}`, kind: "remote", problem: null } },
              fetch_notices: {
                result: [
                  {
                    id: "fw",
                    level: "info",
                    title: "New firmware",
                    text: "A new firmware is out.",
                    start: new Date(now - 3_600_000).toISOString(),
                    end: new Date(now + 86_400_000).toISOString(),
                    action: { kind: "firmware", label: "Update firmware" },
                  },
                ],
              },
            },
          },
        });
        // The smallest window, so that the firmware card starts below the fold.
        await page.setViewportSize({ width: 1075, height: 768 });

        // Mechanical Setup's script and style sheet, held on its first visit.
        /** @type {(() => void)[]} */
        const held = [];
        let holding = true;
        await page.route(/\/assets\/BetaView-[^/]*\.(js|css)$/, async (route) => {
          if (holding) await new Promise((go) => held.push(() => go(undefined)));
          await route.continue();
        });

        await page.goto(`${harness.url}/views/dashboard`);
        await page.getByTestId(VIEWS.calibration).waitFor();
        await streaming(page);
        const mechanicalEntry = sidebarLink(page, "Mechanical Setup");
        await mechanicalEntry.waitFor();

        // The first visit: the content area is empty while the view's files load; the sidebar,
        // header and notices stay.
        await mechanicalEntry.click();
        await until(async () => held.length > 0, "the view's files are asked for");
        await page.getByTestId(VIEWS.calibration).waitFor({ state: "detached" });
        const content = page.getByTestId("dashboard-content");
        assert.equal(await content.locator("[data-testid$=-view]").count(), 0, "nothing of a view while its files load");
        assert.equal(await page.getByTestId("dashboard-header").count(), 1);
        await page.getByRole("button", { name: "Update firmware" }).waitFor();
        holding = false;
        for (const go of held.splice(0)) go();
        await page.getByTestId(VIEWS.mechanical).waitFor();
        assert.deepEqual(await markedEntries(page), ["Mechanical Setup"]);
        await streaming(page);

        /** @type {[string, keyof typeof VIEWS, keyof typeof VIEWS][]} */
        const SWITCHES = [
          ["Travel Analyzer (Beta)", "mechanical", "travel"],
          ["Mechanical Setup", "travel", "mechanical"],
          ["Calibration & Curves", "mechanical", "calibration"],
          ["Mechanical Setup", "calibration", "mechanical"],
          ["System & Diagnostics", "mechanical", "system"],
          ["Calibration & Curves", "system", "calibration"],
          ["Travel Analyzer (Beta)", "calibration", "travel"],
          ["System & Diagnostics", "travel", "system"],
        ];
        for (const [entry, from, to] of SWITCHES) {
          const took = await clickAndTime(page, VIEWS[to], VIEWS[from], () => sidebarLink(page, entry).click());
          assert.ok(took < PROMPT_MS, `${from} to ${to}: drawn ${Math.round(took)} ms after the click`);
          assert.deepEqual(await markedEntries(page), [entry], `${from} to ${to}: the sidebar marks its entry`);
        }

        // The sidebar's button opens the calibration wizard over Calibration & Curves.
        const tookWizard = await clickAndTime(page, "calibration-wizard", VIEWS.system, () =>
          page.getByRole("button", { name: "Calibration Wizard" }).click(),
        );
        assert.ok(tookWizard < PROMPT_MS, `the wizard drawn ${Math.round(tookWizard)} ms after the click`);
        const wizard = page.getByTestId("calibration-wizard");
        await wizard.getByRole("button", { name: "Close", exact: true }).click();
        await wizard.waitFor({ state: "detached" });
        await page.getByTestId(VIEWS.calibration).waitFor();
        await sidebarLink(page, "Travel Analyzer (Beta)").click();
        await page.getByTestId(VIEWS.travel).waitFor();
        await streaming(page);

        // The notice's firmware button: System & Diagnostics at once, its firmware card brought up.
        const tookNotice = await clickAndTime(page, VIEWS.system, VIEWS.travel, () => page.getByRole("button", { name: "Update firmware" }).click());
        assert.ok(tookNotice < PROMPT_MS, `System & Diagnostics drawn ${Math.round(tookNotice)} ms after the notice's button`);
        assert.deepEqual(await markedEntries(page), ["System & Diagnostics"]);
        await until(
          () =>
            page.locator("#pedal-firmware").evaluate((card) => {
              const area = /** @type {HTMLElement} */ (card.closest("[data-testid=dashboard-content]"));
              const top = card.getBoundingClientRect().top - area.getBoundingClientRect().top;
              const atEnd = area.scrollTop >= area.scrollHeight - area.clientHeight - 1;
              return area.scrollTop > 0 && top >= -1 && (top <= parseFloat(getComputedStyle(card).scrollMarginTop) + 1 || atEnd);
            }),
          "the firmware card is scrolled to the top of the content area, or as high as it goes",
        );
      } finally {
        await harness.close();
        await server.stop();
      }
    },
  },
];
