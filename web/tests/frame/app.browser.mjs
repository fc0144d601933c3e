// @ts-check
// Browser tests of the built page: routes, sidebar, header, the lazily loaded Mechanical Setup
// page, the error view and its reset, the theme, the window's close and the console capture.
import assert from "node:assert/strict";
import { listenerCount, requestClose, shellCalls, until, waitForCloseWatcher, waitForDestroyed } from "../browser/helpers.mjs";

/** @typedef {import("playwright-core").Page} Page */


/** @param {Page} page */
const sidebarTitles = (page) => page.getByTestId("sidebar-entries").locator("li").allTextContents();

/** @type {import("../browser/types").BrowserTest[]} */
export const tests = [
  {
    name: "every route renders in the document",
    async run(t) {
      const page = await t.newPage();
      for (const [path, testId] of [
        ["/", "start-screen"],
        ["/dashboard", "calibration-curves-view"],
        ["/dashboard/", "calibration-curves-view"],
        ["/dashboard/travel", "travel-analyzer-view"],
        ["/dashboard/system", "system-diagnostics-view"],
        ["/dashboard/beta", "mechanical-setup-view"],
      ]) {
        await page.goto(t.app + path);
        await page.getByTestId(testId).waitFor();
        assert.equal(await page.title(), "HVN Duziro Configurator");
        assert.equal(await page.locator("html").getAttribute("lang"), "en");
        assert.equal(await page.locator("#root").count(), 1);
      }
      await page.goto(`${t.app}/dashboard/system`);
      await page.getByTestId("system-diagnostics-view").waitFor();
      await page.reload();
      await page.getByTestId("system-diagnostics-view").waitFor();
    },
  },
  {
    // Rendered before the main script ends, the start screen is in the web view's first frame.
    name: "the start screen is in the document by the time the main script has run",
    async run(t) {
      const page = await t.newPage();
      await page.addInitScript(() => {
        document.addEventListener("DOMContentLoaded", () => {
          /** @type {any} */ (window).__rootAtLoad = document.getElementById("root")?.querySelector('[data-testid="start-screen"]') !== null;
        });
      });
      await page.goto(t.app + "/");
      await page.getByTestId("start-screen").waitFor();
      assert.equal(await page.evaluate(() => /** @type {any} */ (window).__rootAtLoad), true);
    },
  },
  {
    name: "the start screen's logo and heading font are fetched with the page, once, not after its first render",
    async run(t) {
      const page = await t.newPage();
      await page.goto(t.app + "/");
      await page.getByTestId("start-screen").waitFor();
      await page.evaluate(() => document.fonts.ready);
      const fetched = await page.evaluate(() =>
        performance.getEntriesByType("resource").map((e) => ({ path: new URL(e.name).pathname, by: /** @type {PerformanceResourceTiming} */ (e).initiatorType })),
      );
      const by = (/** @type {RegExp} */ path) => fetched.filter((e) => path.test(e.path)).map((e) => e.by);
      // A preload the page does not take (another request mode, another address) is fetched again by its user.
      assert.deepEqual(by(/^\/hvn\.svg$/), ["link"]);
      assert.deepEqual(by(/^\/assets\/russo-one-latin-400-normal-[^/]*\.woff2$/), ["link"]);
      assert.equal(await page.evaluate(() => document.fonts.check('1em "Russo One"', "HVN")), true);
    },
  },
  {
    name: "an unknown path lands on the start screen without a new history entry",
    async run(t) {
      const plain = await t.newPage();
      await plain.goto(`${t.app}/`);
      await plain.getByTestId("start-screen").waitFor();
      const entries = await plain.evaluate(() => history.length);
      for (const path of ["/nowhere", "/dashboard/nowhere", "/assets/index-00000000.js"]) {
        const page = await t.newPage();
        await page.goto(t.app + path);
        await page.getByTestId("start-screen").waitFor();
        assert.equal(new URL(page.url()).pathname, "/", path);
        assert.equal(await page.evaluate(() => history.length), entries, path);
      }
    },
  },
  {
    name: "the start screen opens the dashboard and the system logs",
    async run(t) {
      const page = await t.newPage();
      await page.goto(`${t.app}/`);
      await page.getByRole("img", { name: "Halvorn Logo" }).waitFor();
      await page.getByRole("button", { name: "Having trouble connecting? View System Logs" }).click();
      await page.getByTestId("logs-viewer").getByText("No log messages yet.").waitFor();
      await page.keyboard.press("Escape");
      await page.getByTestId("logs-viewer").waitFor({ state: "detached" });
      await page.getByRole("button", { name: "Connect", exact: true }).click();
      await page.getByTestId("calibration-curves-view").waitFor();
      assert.equal(new URL(page.url()).pathname, "/dashboard");
    },
  },
  {
    name: "the sidebar lists its entries, marks the current one and toggles with Ctrl+B",
    async run(t) {
      const page = await t.newPage();
      await page.goto(`${t.app}/dashboard`);
      await page.getByTestId("app-version").filter({ hasText: "v1.2.3" }).waitFor();
      assert.equal(await page.getByTestId("app-version").textContent(), "HVN Config v1.2.3");
      assert.deepEqual(await sidebarTitles(page), ["Calibration & Curves", "Travel Analyzer (Beta)", "System & Diagnostics"]);
      const current = () => page.locator('[data-slot=sidebar] a[aria-current="page"]').allTextContents();
      assert.deepEqual(await current(), ["Calibration & Curves"]);

      await page.getByRole("link", { name: "Travel Analyzer (Beta)" }).click();
      await page.getByTestId("travel-analyzer-view").waitFor();
      assert.equal(new URL(page.url()).pathname, "/dashboard/travel");
      assert.deepEqual(await current(), ["Travel Analyzer (Beta)"]);

      await page.getByRole("button", { name: "Calibration Wizard" }).click();
      await page.waitForURL(/\/dashboard\?wizard=true$/);
      // The sidebar's button opens the calibration wizard; close it to reach the frame again.
      const wizard = page.getByTestId("calibration-wizard");
      await wizard.getByRole("button", { name: "Close", exact: true }).click();
      await wizard.waitFor({ state: "detached" });

      const state = () => page.locator("[data-slot=sidebar]").getAttribute("data-state");
      assert.equal(await state(), "expanded");
      await page.keyboard.press("Control+b");
      assert.equal(await state(), "collapsed");
      await until(
        () =>
          page.evaluate(() => {
            const box = document.querySelector("[data-slot=sidebar-container]")?.getBoundingClientRect();
            return box !== undefined && box.right <= 0;
          }),
        "the sidebar has slid out",
      );
      await page.getByRole("button", { name: "Toggle Sidebar" }).click();
      assert.equal(await state(), "expanded");
    },
  },
  {
    name: "the Advanced Debug switch shows on its paths and reaches the views",
    async run(t) {
      const page = await t.newPage();
      await page.goto(`${t.app}/dashboard`);
      const view = page.getByTestId("calibration-curves-view");
      await view.waitFor();
      const debugSwitch = page.getByRole("switch", { name: "Advanced Debug" });
      assert.equal(await view.getAttribute("data-show-debug"), "false");
      await debugSwitch.click();
      assert.equal(await view.getAttribute("data-show-debug"), "true");
      await page.getByRole("link", { name: "Travel Analyzer (Beta)" }).click();
      await page.getByTestId("travel-analyzer-view").waitFor();
      assert.equal(await debugSwitch.count(), 0);
      await page.getByRole("link", { name: "System & Diagnostics" }).click();
      await page.getByTestId("system-diagnostics-view").waitFor();
      assert.equal(await debugSwitch.count(), 1);
      for (const [path, shown] of [["/dashboard/", 1], ["/dashboard/beta", 0]]) {
        await page.goto(t.app + path);
        await page.getByTestId("dashboard-header").waitFor();
        await page.getByRole("button", { name: "Toggle theme" }).waitFor();
        assert.equal(await debugSwitch.count(), shown, String(path));
      }
    },
  },
  {
    name: "the Mechanical Setup page arrives with its own script and style sheet on its first visit",
    async run(t) {
      const page = await t.newPage();
      /** @type {string[]} */
      const fetched = [];
      page.on("request", (request) => fetched.push(new URL(request.url()).pathname));
      await page.goto(`${t.app}/dashboard`);
      await page.getByTestId("calibration-curves-view").waitFor();
      assert.deepEqual(fetched.filter((p) => p.includes("BetaView")), []);
      await page.goto(`${t.app}/dashboard/beta`);
      await page.getByTestId("mechanical-setup-view").waitFor();
      const beta = fetched.filter((p) => p.includes("BetaView"));
      assert.ok(beta.some((p) => /^\/assets\/BetaView-[\w-]{8}\.js$/.test(p)), beta.join());
      assert.ok(beta.some((p) => /^\/assets\/BetaView-[\w-]{8}\.css$/.test(p)), beta.join());
      const style = await page.locator(".mechanical-setup").evaluate((el) => [
        getComputedStyle(el).display,
        getComputedStyle(el).getPropertyValue("--mechanical-setup-loaded").trim(),
      ]);
      assert.deepEqual(style, ["flex", "1"]);
    },
  },
  {
    name: "a view that fails shows the error view inside the layout, whose reset removes exactly its keys",
    async run(t) {
      /** @type {[string, RegExp][]} */
      const failures = [
        ["js", /BetaView|dynamically imported module|Failed to fetch/i],
        ["css", /^Unable to preload CSS for \S*\/assets\/BetaView-[\w-]{8}\.css$/],
      ];
      for (const [part, message] of failures) {
        // Storage exactly as the test sets it: no wizard key either.
        const page = await t.newPage({ firstStart: true });
        await page.goto(`${t.app}/`);
        await page.evaluate(() => {
          for (const key of [
            "hvnBrakeSetupByPedal", "hvnStandardBrakeCorrection", "hvnBrakeLinearizationSources",
            "hvnBetaBrakeCorrection", "hvnBrakeProfileSetupsByPedal", "hvnBetaSession.brake",
            "hvnBetaSession.clutch.reference", "hvnBetaSession.throttle.referenceRadius",
            "hvn_brake_zero_by_pedal", "hvn_saved_plots", "hvnBetaBrakePreset1", "hvn_theme",
          ]) localStorage.setItem(key, key === "hvn_theme" ? "light" : "{}");
          sessionStorage.setItem("hvnBetaSession.brakeStart", "\"auto\"");
        });
        await page.route(`**/assets/BetaView-*.${part}`, (route) => route.abort());
        await page.goto(`${t.app}/dashboard/beta`);
        const error = page.getByTestId("page-error");
        await error.waitFor();
        await page.getByTestId("dashboard-header").waitFor();
        assert.match(String(await page.getByTestId("page-error-message").textContent()), message);
        await page.getByRole("alert").getByRole("link", { name: "System & Diagnostics" }).waitFor();
        await until(
          () => page.evaluate(() => (localStorage.getItem("hvn_error_logs") ?? "").includes("[App] A page failed to render:")),
          "the failure is in the stored log",
        );

        const reloaded = page.waitForEvent("load");
        await page.getByRole("button", { name: "Reset app data" }).click();
        await reloaded;
        const left = await page.evaluate(() => ({
          keys: Object.keys(localStorage).filter((k) => k !== "hvn_error_logs").sort(),
          session: sessionStorage.length,
        }));
        assert.deepEqual(left, {
          keys: ["hvnBetaBrakePreset1", "hvn_brake_zero_by_pedal", "hvn_saved_plots", "hvn_theme"],
          session: 0,
        });
        await error.waitFor();
        await page.locator("[data-slot=sidebar]").getByRole("link", { name: "System & Diagnostics" }).click();
        await page.getByTestId("system-diagnostics-view").waitFor();
      }
    },
  },
  {
    name: "the theme toggle leaves the system's dark look for light, then dark",
    async run(t) {
      const page = await t.newPage({ colorScheme: "dark" });
      await page.goto(`${t.app}/`);
      const toggle = page.getByRole("button", { name: "Toggle theme" });
      await toggle.waitFor();
      const look = () => page.evaluate(() => document.documentElement.className);
      assert.equal(await look(), "dark");
      assert.equal(await toggle.textContent(), "Dark Mode");
      const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert.equal(await background(), "rgb(7, 4, 11)");
      await toggle.click();
      assert.equal(await look(), "light");
      assert.equal(await background(), "rgb(255, 255, 255)");
      assert.equal(await toggle.textContent(), "Light Mode");
      await page.goto(`${t.app}/dashboard`);
      await page.getByTestId("dashboard-header").waitFor();
      assert.equal(await look(), "light");
      await page.getByRole("button", { name: "Toggle theme" }).click();
      assert.equal(await look(), "dark");
      assert.equal(await page.evaluate(() => localStorage.getItem("hvn_theme")), "dark");
      const font = await page.getByRole("heading", { level: 1 }).evaluate((el) => getComputedStyle(el).fontFamily);
      assert.match(font, /Russo One/);
      await page.evaluate(() => document.fonts.ready);
      assert.ok(await page.evaluate(() => document.fonts.check('16px "Russo One"')));
    },
  },
  {
    name: "closing the window without unapplied changes closes it at once",
    async run(t) {
      const page = await t.newPage();
      await page.goto(`${t.app}/dashboard`);
      await page.getByTestId("calibration-curves-view").waitFor();
      await waitForCloseWatcher(page);
      await requestClose(page);
      await waitForDestroyed(page);
      assert.equal((await shellCalls(page, "window", "destroy")).length, 1);
      assert.equal(await page.getByRole("alertdialog").count(), 0);

      const start = await t.newPage();
      await start.goto(`${t.app}/`);
      await start.getByTestId("start-screen").waitFor();
      assert.equal(await listenerCount(start, "window://close-requested"), 0);
    },
  },
  {
    name: "console lines are stored, forwarded to the log and shown in the viewer",
    async run(t) {
      const page = await t.newPage({ shell: { shell: { "app.version": { error: "version unknown" } } } });
      await page.goto(`${t.app}/dashboard`);
      await page.getByTestId("calibration-curves-view").waitFor();
      const appLines = async () =>
        (await shellCalls(page, "log", "log")).filter((args) => String(args.message).startsWith("[App]"));
      await until(async () => (await appLines()).length > 0, "the line reached the log service");
      const [call] = await appLines();
      assert.equal(call.level, 5);
      assert.equal(call.message, "[App] Couldn't read the app version: version unknown");
      assert.match(String(call.location), /^\/assets\/index-[\w-]{8}\.js:\d+:\d+$/);
      assert.equal(await page.getByTestId("app-version").textContent(), "HVN Config v...");

      await page.goto(`${t.app}/`);
      await page.getByRole("button", { name: "Having trouble connecting? View System Logs" }).click();
      const entry = page.getByTestId("log-entries").locator('li[data-level="error"]').filter({ hasText: "[App]" });
      await entry.first().waitFor();
      assert.match(String(await entry.first().textContent()), /\[App\] Couldn't read the app version: version unknown/);
    },
  },
];
