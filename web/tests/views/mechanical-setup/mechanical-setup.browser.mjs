// @ts-check
// Browser tests of the Mechanical Setup page against the project's fake server program
// (build/hvn-fake-server) with the fake shell and the fake pedal: solves drawn and charted,
// every server failure as one plain sentence, a step of 0, and setups saved, exported and
// imported. HVN_SCREENSHOTS names a folder to keep the page's screenshots in.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { onHeldClock, removeTempDir, tempDir, until, WAIT_LIMIT_MS, watchFor } from "../../browser/helpers.mjs";
import { startStaticServer } from "../../browser/static-server.mjs";
import { startFakeServer } from "../../../../tests/fake_server/fake-server.mjs";
import { shareBackend } from "../../features/profiles/profiles.browser.mjs";

/** @typedef {import("playwright-core").Page} Page */

const web = fileURLToPath(new URL("../../..", import.meta.url));
const FAKE_SERVER = process.env.HVN_FAKE_SERVER ?? resolve(web, "../build/hvn-fake-server");
const SCREENSHOTS = process.env.HVN_SCREENSHOTS ?? "";
const BASE = "/configurator/v1";
const OFFLINE_TEXT = "Can't reach HVN's server. Check your internet connection, or try again later.";
// The fake pedal rests at 8,793,125: 1.5 kg above this zero, the fake correction's rest force.
const BRAKE_ZERO = 8_793_125 - Math.round(1.5 * 10_523);

/**
 * Runs `body` on the Mechanical Setup page with the fake server on `configurator`; with `clock`,
 * on the page's own clock (page.clock), which the test may hold (onHeldClock).
 * @param {import("../../browser/types").TestContext} t
 * @param {{ configurator?: Record<string, unknown>, routes?: Record<string, unknown>[], storage?: Record<string, string>, colorScheme?: "light" | "dark", pedal?: Record<string, unknown>, commands?: Record<string, unknown>, clock?: boolean }} options
 * @param {(page: Page, server: Awaited<ReturnType<typeof startFakeServer>>) => Promise<void>} body
 */
export async function withSetupPage(t, options, body) {
  const server = await startFakeServer(FAKE_SERVER, { configurator: { modelVersion: "fake-9", ...options.configurator }, routes: options.routes ?? [] });
  const app = await startStaticServer({ root: `${web}/dist`, connect: [server.origin] });
  try {
    const page = await t.newPage({
      colorScheme: options.colorScheme ?? "light",
      shell: {
        forward: ["shares_available", "share_create", "share_open", "share_delete"],
        pedal: { brakeZero: BRAKE_ZERO, ...options.pedal },
        commands: { server_info: { result: { url: `${server.origin}${BASE}`, kind: "remote", problem: null } }, ...options.commands },
      },
    });
    // The back end's share commands reach the fake server over HTTP, as in the profile tests.
    await page.exposeFunction("__HVN_TEST_BACKEND__", shareBackend(server.origin));
    const storage = { hvnBetaPedalTab: "brake", ...options.storage };
    await page.addInitScript((entries) => {
      if (sessionStorage.getItem("seeded")) return;
      sessionStorage.setItem("seeded", "1");
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, storage);
    if (options.clock) await page.clock.install();
    await page.goto(`${app.url}/dashboard/beta`);
    await page.getByTestId("mechanical-setup-view").waitFor();
    await body(page, server);
  } finally {
    await app.close();
    await server.stop();
  }
}

/** @param {Page} page @param {string} pedal */
export const solved = (page, pedal) =>
  page.getByTestId(`${pedal}-view`).locator('[data-testid="force-point"]').waitFor();

/** @param {Page} page @param {string} name */
export async function shoot(page, name) {
  if (!SCREENSHOTS) return;
  mkdirSync(SCREENSHOTS, { recursive: true });
  await page.screenshot({ path: join(SCREENSHOTS, `${name}.png`), fullPage: true });
}

/** @param {Awaited<ReturnType<typeof startFakeServer>>} server @param {string} pedal */
export const solves = (server, pedal) =>
  server
    .requests()
    .filter((r) => r.method === "POST" && r.target === `${BASE}/${pedal}/solve`)
    .map((r) => JSON.parse(r.body));

/** A solve answer without any placement data: the drawing is empty, the chart still draws. */
const EMPTY_RENDER = {
  config: { BJ: 40, rod: 100, faceHeight: 200, faceTilt: 0, overallTilt: 0, preload: 50, maxFoot: 80, endStop: 20, springs: "HS", ptd: true, tieRodFitted: true, spacerMm: 0 },
  frames: [
    { travelDeg: 0, footKgf: 1, springForceN: 10, flags: { validGeometry: true, clearanceSafe: true, atMechanicalLimit: false, springSafe: true, loadCellSafe: true } },
    { travelDeg: 20, footKgf: 60, springForceN: 400, flags: { validGeometry: true, clearanceSafe: true, atMechanicalLimit: true, springSafe: true, loadCellSafe: true } },
  ],
  travel: { limitDeg: 20, footRadiusMm: 250, sliderGradient: "url(https://example.invalid/x.png)" },
  chart: { safePath: "M60 470 L600 100", dangerPath: "", allPath: "M60 470 L600 100", scale: { x0: 60, xPerDeg: 27, y0: 470, yPerKgf: -3.2 }, yMaxKgf: 140 },
  summary: { minPreloadN: 0, ptdEndDeg: null, spacerFirm: null, spacerOptions: [], clearanceGapMm: 3 },
  validGeometry: true,
  reason: "",
};

/** @type {import("../../browser/types").BrowserTest[]} */
export const tests = [
  {
    name: "mechanical setup: the brake is solved, drawn and charted, and a slider drag ends in one full sweep",
    async run(t) {
      await withSetupPage(t, {}, async (page, server) => {
        await solved(page, "brake");
        const brake = page.getByTestId("brake-view");
        // Every pedal is solved once when the page opens, and the brake's parts are placed.
        await until(async () => ["throttle", "brake", "clutch"].every((p) => solves(server, p).length >= 1), "one solve per pedal");
        assert.ok((await brake.locator('[data-testid="brake-drawing"] [data-group]').count()) > 20, "the brake's parts are drawn");
        assert.equal(await brake.locator('[data-group="gSpringMain1RedRear"]').count(), 1);
        assert.equal(await brake.locator('[data-group="gSpringMain1BlueRear"]').count(), 0);
        const arm = await brake.locator('[data-group="gArm"]').getAttribute("transform");
        assert.match(arm ?? "", /^matrix\(/);
        // The chart: guides between the first and last tick, the curve, the point.
        assert.equal(await brake.locator('[data-testid="force-chart"] line[stroke-dasharray="4 5"]').count(), 6);
        assert.ok(await brake.locator(".ms-curve-safe").first().getAttribute("d"));
        assert.equal(await brake.getByTestId("force-badge").textContent(), "PAD GAP CLOSES AT ~3.0° · 13.6 mm".replace(" · 13.6 mm", ` · ${((3 * Math.PI) / 180 * 250).toFixed(1)} mm`));
        // The travel track takes the server's gradient.
        const track = await brake.getByTestId("slider-travel").getByRole("slider").evaluate((el) => /** @type {HTMLElement} */ (el).style.background);
        assert.match(track, /linear-gradient/);

        // A drag: single-frame solves while moving, then one full sweep with the last value.
        const before = solves(server, "brake").length;
        const box = /** @type {{ x: number, y: number, width: number, height: number }} */ (await brake.getByTestId("slider-rod").getByRole("slider").boundingBox());
        const y = box.y + box.height / 2;
        await page.mouse.move(box.x + box.width / 2, y);
        await page.mouse.down();
        for (let i = 1; i <= 10; i++) await page.mouse.move(box.x + box.width / 2 + (i * box.width) / 25, y);
        await page.mouse.up();
        await until(async () => solves(server, "brake").slice(before).some((r) => r.frames === undefined), "the full sweep");
        const shown = Number.parseInt((await brake.getByTestId("value-rod").textContent()) ?? "", 10);
        assert.ok(shown > 100, `the rod moved (${shown})`);
        const sent = solves(server, "brake").slice(before);
        assert.ok(sent.filter((r) => r.frames === "single").length >= 1, "single-frame solves while dragging");
        // The drag ends with a full sweep of the last value; the coalescing itself is unit-tested.
        // A loaded machine may answer the last single-frame solve just before the sweep is sent.
        await until(async () => {
          const last = solves(server, "brake").slice(-1)[0];
          return last?.edit?.value === shown && last.frames === undefined;
        }, "the last request is a full sweep of the shown value");
        await shoot(page, "brake-light-1400");
      });
    },
  },
  {
    name: "mechanical setup: an answer without placements draws an empty mechanism, a foreign gradient is dropped",
    async run(t) {
      await withSetupPage(t, { configurator: { solve: { brake: { json: EMPTY_RENDER } } } }, async (page) => {
        await solved(page, "brake");
        const brake = page.getByTestId("brake-view");
        assert.equal(await brake.locator('[data-testid="brake-drawing"] [data-group]').count(), 0);
        assert.ok(await brake.locator(".ms-curve-safe").first().getAttribute("d"));
        const track = await brake.getByTestId("slider-travel").getByRole("slider").evaluate((el) => /** @type {HTMLElement} */ (el).style.background);
        assert.doesNotMatch(track, /url/);
      });
    },
  },
  ...[
    { name: "a 503", answer: { status: 503 }, text: OFFLINE_TEXT },
    { name: "a 400 with the server's words", answer: { status: 400, json: { error: { code: "BAD_CONFIG", message: "The tie-rod is too short for this bell crank." } } }, text: "The tie-rod is too short for this bell crank." },
    { name: "a 429 with Retry-After", answer: { status: 429, headers: { "Retry-After": "7", "Content-Type": "text/plain" }, body: "slow" }, text: "Too many requests, retry in 7 s." },
    { name: "an empty 200", answer: { status: 200, body: "" }, text: `Empty or invalid JSON from /brake/solve.` },
    { name: "a 200 without a configuration", answer: { status: 200, json: { frames: [] } }, text: "The HVN server sent a solve answer this app can't read." },
  ].map(({ name, answer, text }) => ({
    name: `mechanical setup: ${name} to a solve shows one plain sentence and is not retried`,
    /** @param {import("../../browser/types").TestContext} t */
    async run(t) {
      await withSetupPage(t, { configurator: { solve: { brake: answer } } }, async (page, server) => {
        const error = page.getByTestId("brake-view").getByTestId("session-error");
        await error.waitFor();
        assert.equal(await error.textContent(), text);
        await until(async () => solves(server, "clutch").length >= 1 && solves(server, "throttle").length >= 1, "the other pedals are solved");
        // However long the page waits, the failed request is not sent again.
        const count = solves(server, "brake").length;
        await page.waitForFunction(() => document.querySelectorAll('[data-testid="force-point"]').length >= 2, undefined, { timeout: WAIT_LIMIT_MS });
        assert.equal(solves(server, "brake").length, count);
        assert.equal(count, 1);
      });
    },
  })),
  {
    name: "mechanical setup: a slider step of 0 shows whole numbers",
    async run(t) {
      const meta = JSON.parse(readFileSync(new URL("./mechanical-meta.json", import.meta.url), "utf8"));
      await withSetupPage(t, { configurator: { meta: { json: meta } }, storage: { hvnBetaPedalTab: "throttle" } }, async (page) => {
        await solved(page, "throttle");
        assert.equal(await page.getByTestId("throttle-view").getByTestId("value-adj").textContent(), "10 mm");
      });
    },
  },
  {
    name: "mechanical setup: a setup is saved, exported, imported and loaded",
    async run(t) {
      await withSetupPage(t, {}, async (page, server) => {
        await solved(page, "brake");
        const brake = page.getByTestId("brake-view");
        const panel = brake.getByTestId("my-setups");
        await panel.getByLabel("Setup 2 name").fill("Long rod");
        await brake.getByTestId("slider-rod").getByRole("slider").focus();
        await page.keyboard.press("End");
        await until(async () => (await brake.getByTestId("value-rod").textContent()) === "120 mm", "the rod at its end");
        // The button says "Saved" for a moment: watched from before the click.
        const saved = await watchFor(panel, "button", "Saved");
        await panel.getByRole("button", { name: "Save" }).nth(1).click();
        await saved.seen("the Saved flash of the saved slot");
        const stored = JSON.parse(/** @type {string} */ (await page.evaluate(() => localStorage.getItem("hvnBetaBrakePreset2"))));
        assert.equal(stored.name, "Long rod");
        assert.equal(stored.settings.rod, 120);

        // Export goes through save_file with the suggested name, the format as filter and JSON.
        await panel.getByRole("button", { name: "Export" }).click();
        await until(async () => (await page.evaluate(() => /** @type {any} */ (window).__HVN_FAKE__.invokes().filter((/** @type {any} */ x) => x.cmd === "save_file").length)) === 1, "save_file");
        const [save] = await page.evaluate(() => /** @type {any} */ (window).__HVN_FAKE__.invokes().filter((/** @type {any} */ x) => x.cmd === "save_file").map((/** @type {any} */ x) => x.args));
        assert.equal(save.suggestedName, "hvnBetaBrakePresets.json");
        assert.equal(save.filterName, "HVN Brake Configurator Presets");
        assert.deepEqual(save.extensions, ["json"]);
        const file = JSON.parse(save.contents);
        assert.equal(file.slots[1].name, "Long rod");
        assert.equal(file.slots[0], null);

        // Import: another pedal's file is refused; this pedal's file replaces the slots.
        // Each answer shows for a moment: watched from before the file is chosen.
        const dir = tempDir("hvn-setups-");
        try {
          const clutchFile = join(dir, "clutch.json");
          writeFileSync(clutchFile, JSON.stringify({ ...file, format: "HVN Clutch Configurator Presets" }));
          const invalid = await watchFor(panel, '[role="status"]', "Invalid file");
          await brake.getByTestId("setups-file").setInputFiles(clutchFile);
          await invalid.seen("the file is refused");
          assert.equal(await panel.getByLabel("Setup 2 name").inputValue(), "Long rod", "a refused file changes no slot");
          const brakeFile = join(dir, "brake.json");
          writeFileSync(brakeFile, JSON.stringify({ ...file, slots: [{ name: "Short", settings: { ...file.slots[1].settings, rod: 80 } }, null, null] }));
          const imported = await watchFor(panel, '[role="status"]', "Imported");
          await brake.getByTestId("setups-file").setInputFiles(brakeFile);
          await imported.seen("the file is imported");
        } finally {
          removeTempDir(dir);
        }
        assert.equal(await panel.getByLabel("Setup 1 name").inputValue(), "Short");
        assert.equal(await panel.getByLabel("Setup 2 name").inputValue(), "Setup 2");

        // Loading solves the setup without touching the saved slots.
        const before = solves(server, "brake").length;
        await panel.getByRole("button", { name: "Load" }).first().click();
        await until(async () => solves(server, "brake").slice(before).some((r) => r.config.rod === 80 && !r.edit), "the loaded setup is solved");
        await until(async () => (await brake.getByTestId("value-rod").textContent()) === "80 mm", "the rod reads 80 mm");
        // An empty slot says so on its button for a moment: watched from before the click, so a
        // slow frame can't hide it.
        const empty = await watchFor(panel, "button", "Empty");
        await panel.getByRole("button", { name: "Load" }).nth(1).click();
        await empty.seen("the Empty flash of an empty slot");
      });
    },
  },
  ...["light", "dark"].map((scheme) => ({
    name: `mechanical setup: every tab fits the default and the minimum window, ${scheme}`,
    /** @param {import("../../browser/types").TestContext} t */
    async run(t) {
      const colorScheme = /** @type {"light" | "dark"} */ (scheme);
      await withSetupPage(t, { colorScheme, storage: { hvnBetaPedalTab: "throttle" } }, async (page) => {
        for (const [width, height] of [
          [1824, 1000],
          [1075, 768],
        ]) {
          await page.setViewportSize({ width, height });
          for (const [tab, pedal] of [
            ["Throttle", "throttle"],
            ["Brake", "brake"],
            ["Clutch", "clutch"],
          ]) {
            await page.getByRole("tab", { name: tab }).click();
            await solved(page, pedal);
            if (pedal === "brake") await page.getByTestId("brake-calibration-card").getByTestId("foot-force-mode").waitFor();
            const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
            assert.ok(overflow <= 0, `${pedal} at ${width}x${height} is ${overflow} px too wide`);
            // Unscrolled, after a frame laid out at this size (the chart's labels follow its
            // drawn width).
            await page.evaluate(() => {
              document.querySelectorAll("*").forEach((el) => el.scrollTop > 0 && (el.scrollTop = 0));
              return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
            });
            const layout = await page.getByTestId(`${pedal}-view`).evaluate((view, name) => {
              const chart = /** @type {SVGSVGElement} */ (view.querySelector("[data-testid=force-chart]"));
              const box = chart.getBoundingClientRect();
              const drawing = /** @type {Element} */ (view.querySelector(`[data-testid=${name}-drawing]`)).getBoundingClientRect();
              const aside = /** @type {HTMLElement} */ (view.querySelector("aside")).getBoundingClientRect();
              return {
                units: [...chart.querySelectorAll(".ms-label")].map((label) => parseFloat(getComputedStyle(label).fontSize)),
                scale: box.width / chart.viewBox.baseVal.width,
                beside: aside.right <= drawing.left && aside.right <= box.left && aside.top < drawing.bottom,
                drawingTop: drawing.top,
                windowHeight: window.innerHeight,
              };
            }, pedal);
            const where = `${pedal} at ${width}x${height}`;
            // The chart's labels are 11 units of its 620-unit view box wherever that draws them at
            // 9 CSS px or more, and raised to 9 px where the chart is drawn smaller.
            const wanted = 11 * layout.scale >= 9 ? 11 : 9 / layout.scale;
            assert.ok(layout.units.length >= 4, `${where}: the chart's labels`);
            for (const units of layout.units) {
              assert.ok(Math.abs(units - wanted) < 0.01, `${where}: a label of ${units} units (${(units * layout.scale).toFixed(2)} px), not ${wanted.toFixed(2)}`);
              assert.ok(units * layout.scale >= 8.999, `${where}: a label drawn at ${(units * layout.scale).toFixed(2)} px`);
            }
            if (width === 1824) assert.deepEqual(new Set(layout.units), new Set([11]), `${where}: the default size keeps 11-unit labels`);
            // The controls stay beside the drawing, whose top shows without scrolling.
            assert.ok(layout.beside, `${where} keeps its controls beside the drawing and the chart`);
            assert.ok(layout.drawingTop >= 0 && layout.drawingTop < layout.windowHeight, `${where}: the drawing's top at ${layout.drawingTop} px, out of view`);
            await shoot(page, `${pedal}-${scheme}-${width}x${height}`);
            if (SCREENSHOTS) {
              const view = page.getByTestId(`${pedal}-view`);
              await view.locator("aside > :last-child").scrollIntoViewIfNeeded();
              await shoot(page, `${pedal}-${scheme}-${width}x${height}-controls`);
              await view.getByTestId("force-chart").scrollIntoViewIfNeeded();
              await shoot(page, `${pedal}-${scheme}-${width}x${height}-chart`);
              if (pedal === "brake") {
                await view.getByTestId("foot-force-mode").scrollIntoViewIfNeeded();
                await shoot(page, `${pedal}-${scheme}-${width}x${height}-card`);
              }
              await page.evaluate(() => document.querySelectorAll("*").forEach((el) => el.scrollTop > 0 && (el.scrollTop = 0)));
            }
          }
        }
      });
    },
  })),
  {
    name: "mechanical setup: foot force mode is written to the pedal and shown as on only after the read-back",
    async run(t) {
      await withSetupPage(t, {}, async (page) => {
        const card = page.getByTestId("foot-force-mode");
        await card.getByRole("button", { name: "Turn on for this setup" }).click();
        await card.getByTestId("foot-force-result").filter({ hasText: "Saved on your pedal. It works right away, for every profile, on any computer." }).waitFor();
        await card.getByTestId("foot-force-status").filter({ hasText: "for this setup: between 0 % and 100 % your brake follows your foot force one-to-one." }).waitFor();
        const pedal = await page.evaluate(() => /** @type {any} */ (window).__HVN_FAKE__.pedal.state.brakeLinearization);
        assert.equal(pedal.enabled, true);
        assert.equal(pedal.footCenti.length, 65);
        assert.equal(pedal.startCounts, Math.round(1.5 * 10_523));
        // The source of the table is remembered under its id.
        const sources = JSON.parse(/** @type {string} */ (await page.evaluate(() => localStorage.getItem("hvnBrakeLinearizationSources"))));
        assert.equal(Object.keys(sources).length, 1);
        assert.equal(sources[(pedal.tableId >>> 0).toString(16)].modelVersion, "fake-9");

        await card.getByRole("button", { name: "Turn off" }).click();
        await card.getByTestId("foot-force-result").filter({ hasText: "Foot force mode is off." }).waitFor();
        const off = await page.evaluate(() => /** @type {any} */ (window).__HVN_FAKE__.pedal.state.brakeLinearization);
        assert.equal(off.enabled, false);
        assert.deepEqual(off.footCenti, pedal.footCenti);
      });
    },
  },
  {
    name: "mechanical setup: a table the pedal does not keep is a failure, not a success",
    async run(t) {
      await withSetupPage(t, { commands: { write_brake_linearization: { result: null } } }, async (page) => {
        const card = page.getByTestId("foot-force-mode");
        await card.getByRole("button", { name: "Turn on for this setup" }).click();
        const result = card.getByTestId("foot-force-result");
        await result.waitFor();
        assert.equal(await result.textContent(), "The pedal didn't accept the brake linearization");
        assert.match((await result.getAttribute("class")) ?? "", /text-destructive/);
      });
    },
  },
  {
    name: "mechanical setup: a setup is shared as a code, and a clutch code opened on the brake tab moves to the clutch tab",
    async run(t) {
      const code = "S-2345-6789";
      const routes = [
        { path: `${BASE}/shares`, method: "POST", status: 200, headers: { "Content-Type": "application/json" }, body: JSON.stringify({ code, deleteKey: "dk_7f3a9c2e-51b04d8e_a6", expires: "2027-06-01T00:00:00Z" }) },
        {
          path: `${BASE}/shares/${code}`,
          method: "GET",
          status: 200,
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ code, kind: "mechanical-setup", pedal: "clutch", modelVersion: "fake-9", name: "Soft clutch", sharedAt: "2026-12-01T10:00:00.000Z", content: { rod: 90, profile: "Alternative" } }),
        },
      ];
      await withSetupPage(t, { routes }, async (page, server) => {
        await solved(page, "brake");
        const brake = page.getByTestId("brake-view");
        await brake.getByRole("button", { name: "Share", exact: true }).click();
        const dialog = page.getByTestId("share-dialog");
        await dialog.getByText("Share this brake setup").waitFor();
        assert.equal(await dialog.locator("input").inputValue(), "My brake setup");
        await dialog.getByRole("button", { name: "Share", exact: true }).click();
        assert.equal(await dialog.getByTestId("share-code").textContent(), code);
        const posted = () => server.requests().filter((r) => r.method === "POST" && r.target === `${BASE}/shares`);
        // The fake server writes its request log a moment after answering.
        await until(async () => posted().length > 0, "the share is logged by the server");
        const [made] = posted();
        const sent = JSON.parse(/** @type {any} */ (made).body);
        assert.equal(sent.kind, "mechanical-setup");
        assert.equal(sent.pedal, "brake");
        assert.equal(sent.content.rod, 100);
        await dialog.getByRole("button", { name: "Done" }).click();

        await brake.getByRole("button", { name: "Open code" }).click();
        const open = page.getByTestId("open-code-dialog");
        await open.locator("input").fill(code);
        await open.getByRole("button", { name: "Open", exact: true }).click();
        await open.getByText("This code is a clutch setup.").waitFor();
        await open.getByRole("button", { name: "Open in the clutch tab" }).click();
        await until(async () => (await page.getByRole("tab", { name: "Clutch" }).getAttribute("aria-selected")) === "true", "the clutch tab");
        assert.equal(await page.evaluate(() => localStorage.getItem("hvnBetaPedalTab")), "clutch");
        await until(async () => solves(server, "clutch").some((r) => r.config.rod === 90 && r.config.profile === "Alternative" && !r.edit), "the shared clutch setup is solved");
        await until(async () => (await page.getByTestId("clutch-view").getByTestId("value-rod").textContent()) === "90 mm", "the clutch rod reads 90 mm");
      });
    },
  },
  {
    name: "mechanical setup: the spring preload is measured from the brake sensor at rest",
    async run(t) {
      // Full-rate polling without the window's focus, as a focused window has it.
      await withSetupPage(t, { storage: { hvnBetaPedalTab: "brake", hvnBackgroundRefreshHz: "0" }, clock: true }, async (page) => {
        await solved(page, "brake");
        await page.getByTestId("brake-calibration-card").getByTestId("foot-force-mode").waitFor();
        await page.getByTestId("brake-view").getByRole("button", { name: "Measure", exact: true }).click();
        const dialog = page.getByTestId("preload-dialog");
        // A load cell at rest still flickers by a count or so.
        await page.evaluate(() => {
          const raw = /** @type {any} */ (window).__HVN_FAKE__.pedal.state.live.raw;
          let n = 0;
          setInterval(() => (raw.ch2 = 8_793_125 + (n++ % 2)), 5);
        });
        const result = dialog.getByTestId("preload-result");
        // The capture's second on the page's clock, held by the test: it gets its readings
        // however busy the machine is.
        await onHeldClock(page, dialog.getByRole("button", { name: "Measure", exact: true }));
        await until(async () => (await result.isVisible()) || (await dialog.getByRole("button", { name: "Try again" }).isVisible()), "the measure's end");
        assert.ok(await result.isVisible(), `measured: ${await dialog.textContent()}`);
        // The fake pedal rests at the fake correction's rest force, which stands for its preload of 50 N.
        assert.match((await result.textContent()) ?? "", /Measured preload50\.0 NThe sensor reads 1\.50 kg at rest\./);
        await dialog.getByRole("button", { name: "Use it" }).click();
        await dialog.waitFor({ state: "detached" });
      });
    },
  },
];
