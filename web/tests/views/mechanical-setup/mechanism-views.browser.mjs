// @ts-check
// Browser tests of the Mechanical Setup page's pedal views against the fake server program, which
// answers as a real server may: the clutch drawn on its base, the travel shown in mm on every tab
// at once, a brake correction that leaves spacerMm out counted as current, and the live brake
// held while the correction of a new build is calculated, the foot force range's thumbs on its
// track, and a solve that fails after an edit. The first test checks the fake itself.
import assert from "node:assert/strict";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { until } from "../../browser/helpers.mjs";
import { startFakeServer } from "../../../../tests/fake_server/fake-server.mjs";
import { solved, solves, withSetupPage } from "./mechanical-setup.browser.mjs";

/** @typedef {import("playwright-core").Page} Page */

const web = fileURLToPath(new URL("../../..", import.meta.url));
const FAKE_SERVER = process.env.HVN_FAKE_SERVER ?? resolve(web, "../build/hvn-fake-server");
const BASE = "/configurator/v1";
const FOLLOWING = "Following your pedal: the foot force on it (from the brake sensor) moves it to the travel where this setup needs that force.";
const WAITING = "The live preview starts once the foot force calibration below is ready.";
const OFFLINE_TEXT = "Can't reach HVN's server. Check your internet connection, or try again later.";

/**
 * The foot force of a correction at a load-cell force, interpolated in its table.
 * @param {any} correction @param {number} kg
 */
function footAt(correction, kg) {
  const points = correction.footKgf;
  const p = (kg - correction.loadCellKgf.start) / correction.loadCellKgf.step;
  if (p <= 0) return points[0];
  if (p >= points.length - 1) return points[points.length - 1];
  const k = Math.floor(p);
  return points[k] + (points[k + 1] - points[k]) * (p - k);
}

/** @param {Page} page @param {string} pedal @param {string} tab */
async function showTab(page, pedal, tab) {
  await page.getByRole("tab", { name: tab }).click();
  await solved(page, pedal);
  return page.getByTestId(`${pedal}-view`);
}

/** @type {import("../../browser/types").BrowserTest[]} */
export const tests = [
  {
    name: "mechanical setup: the fake server answers as a real one may: optional fields left out, corrections of the build asked for, rest figures that agree",
    async run() {
      const server = await startFakeServer(FAKE_SERVER, { configurator: { modelVersion: "fake-9" } });
      try {
        const post = async (/** @type {string} */ path, /** @type {unknown} */ body) =>
          (await fetch(`${server.origin}${BASE}${path}`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) })).json();
        const meta = await (await fetch(`${server.origin}${BASE}/meta`)).json();
        const defaults = meta.duziro.brake.defaults;
        assert.equal(defaults.spacerMm, 0);
        const standard = await post("/brake/correction", { config: defaults });
        // Without spacers a correction leaves spacerMm out; a solve answers the whole setup it
        // settled, and leaves out the optional least measured preload.
        assert.equal(Object.hasOwn(standard.config, "spacerMm"), false);
        const sweep = await post("/brake/solve", { config: defaults });
        assert.equal(sweep.config.spacerMm, 0);
        assert.equal(Object.hasOwn(sweep.summary, "minMeasuredPreloadN"), false);
        const spaced = await post("/brake/correction", { config: { ...defaults, spacerMm: 5 } });
        assert.equal(spaced.config.spacerMm, 5);

        // Another build has another correction; a change outside the build does not.
        for (const change of [{ rod: 120 }, { springs: "HH" }, { preload: 80 }, { spacerMm: 5 }]) {
          const other = await post("/brake/correction", { config: { ...defaults, ...change } });
          assert.notEqual(other.tableId, standard.tableId, JSON.stringify(change));
          assert.notDeepEqual([other.footKgf, other.rest], [standard.footKgf, standard.rest], JSON.stringify(change));
        }
        const tilted = await post("/brake/correction", { config: { ...defaults, faceTilt: 5, maxFoot: 100 } });
        assert.deepEqual([tilted.tableId, tilted.footKgf], [standard.tableId, standard.footKgf]);

        // The rest figures agree: the table's foot force at the rest load is the rest foot force,
        // its reach is its end, and a sweep starts there with the spring at its preload.
        for (const correction of [standard, spaced]) {
          assert.ok(Math.abs(footAt(correction, correction.rest.loadCellKgf) - correction.rest.footKgf) < 1e-9);
          assert.ok(Math.abs(footAt(correction, correction.reach.loadCellMaxKgf) - correction.reach.footMaxKgf) < 1e-9);
          assert.ok(correction.suggestedRange.zeroFootKgf >= correction.rest.footKgf);
        }
        /** @type {{ travelDeg: number, footKgf: number, springForceN: number }[]} */
        const frames = sweep.frames;
        assert.equal(frames[0]?.travelDeg, 0);
        assert.equal(frames[0]?.footKgf, standard.rest.footKgf);
        assert.equal(frames[0]?.springForceN, defaults.preload);
        frames.slice(1).forEach((frame, i) => assert.ok(frame.footKgf >= /** @type {any} */ (frames[i]).footKgf, `frame ${i + 1} rises`));
      } finally {
        await server.stop();
      }
    },
  },
  {
    name: "mechanical setup: the clutch is drawn on its base plate, feet and front base, and Transparent fades the base and feet",
    async run(t) {
      await withSetupPage(t, { storage: { hvnBetaPedalTab: "clutch" } }, async (page) => {
        await solved(page, "clutch");
        const drawing = page.getByTestId("clutch-drawing");
        const outline = (/** @type {string} */ group) => drawing.locator(`[data-group="${group}"] path.ms-part`);
        for (const group of ["gBase", "gFoot", "gBaseFront"]) assert.equal(await outline(group).count(), 1, group);
        const faded = async () =>
          Promise.all(["gBase", "gFoot", "gBaseFront", "gArm"].map((group) => outline(group).getAttribute("fill-opacity")));
        assert.deepEqual(await faded(), [null, null, null, null]);

        await page.getByTestId("clutch-view").getByRole("checkbox", { name: "Transparent" }).click();
        await until(async () => (await outline("gBase").getAttribute("fill-opacity")) === "0.5", "the faded base plate");
        assert.deepEqual(await faded(), ["0.5", "0.5", null, null]);
        assert.equal(await page.evaluate(() => localStorage.getItem("hvnBetaClutchSeeThroughBase")), "1");
      });
    },
  },
  {
    name: "mechanical setup: the foot force range's two thumbs ride on its track, and it is labelled like every slider",
    async run(t) {
      await withSetupPage(t, {}, async (page) => {
        await solved(page, "brake");
        const view = page.getByTestId("brake-view");
        const boxes = await view.evaluate((root) => {
          const range = /** @type {HTMLElement} */ (root.querySelector('[data-testid="foot-force-range"]'));
          const track = /** @type {HTMLElement} */ (range.querySelector('[role="group"]'));
          const middle = (/** @type {Element} */ el) => {
            const box = el.getBoundingClientRect();
            return Math.round(box.top + box.height / 2);
          };
          const font = (/** @type {Element} */ el) => getComputedStyle(el).fontFamily;
          return {
            track: middle(track),
            thumbs: [...track.querySelectorAll("input")].map(middle),
            label: font(/** @type {Element} */ (range.firstElementChild?.firstElementChild)),
            slider: font(/** @type {Element} */ (root.querySelector('[data-testid^="slider-"] label'))),
          };
        });
        // The track is drawn across the middle of its box; a thumb is centred on its input.
        assert.deepEqual(boxes.thumbs, [boxes.track, boxes.track]);
        assert.equal(boxes.label, boxes.slider);
      });
    },
  },
  {
    name: "mechanical setup: Show travel in mm is one setting: ticked on one tab, every tab shows mm",
    async run(t) {
      await withSetupPage(t, { storage: { hvnBetaPedalTab: "throttle" } }, async (page) => {
        const views = [
          ["throttle", "Throttle"],
          ["brake", "Brake"],
          ["clutch", "Clutch"],
        ];
        const mm = (/** @type {string} */ pedal) => page.getByTestId(`${pedal}-view`).getByRole("checkbox", { name: "mm" });
        // Every view has its answer, so every one shows the mm choice.
        for (const [pedal] of views) await page.getByTestId(`${pedal}-view`).locator('[data-testid="force-point"]').waitFor({ state: "attached", timeout: 15_000 });
        const throttle = await showTab(page, "throttle", "Throttle");
        assert.equal(await mm("throttle").getAttribute("aria-checked"), "false");
        await mm("throttle").click();
        await throttle.getByText("Pedal travel (mm)").waitFor();
        assert.equal(await page.evaluate(() => localStorage.getItem("hvnBetaTravelInMm")), "1");

        for (const [pedal, tab] of views.slice(1)) {
          const view = await showTab(page, pedal, tab);
          assert.equal(await mm(pedal).getAttribute("aria-checked"), "true", pedal);
          await view.getByText("Pedal travel (mm)").waitFor();
          assert.match((await view.getByTestId("value-travel").textContent()) ?? "", / mm$/);
        }
        // Unticked on the clutch, the throttle shows degrees again.
        await mm("clutch").click();
        const back = await showTab(page, "throttle", "Throttle");
        await back.getByText("Pedal travel (°)").waitFor();
        assert.equal(await mm("throttle").getAttribute("aria-checked"), "false");
        assert.equal(await page.evaluate(() => localStorage.getItem("hvnBetaTravelInMm")), "0");
      });
    },
  },
  {
    name: "mechanical setup: a brake correction that leaves spacerMm out is current: the card, its buttons and foot force mode are ready",
    async run(t) {
      await withSetupPage(t, {}, async (page, server) => {
        await solved(page, "brake");
        const card = page.getByTestId("brake-calibration-card");
        const now = card.getByTestId("brake-now");
        for (const name of ["Send to Profile 1", "Copy from Profile 1"]) {
          const button = now.getByRole("button", { name });
          await until(async () => !(await button.isDisabled()), `${name} enabled`);
        }
        const turnOn = card.getByTestId("foot-force-mode").getByRole("button", { name: "Turn on for this setup" });
        await until(async () => !(await turnOn.isDisabled()), "foot force mode offered");
        assert.equal(await card.getByTestId("brake-output-chart").evaluate((el) => /** @type {HTMLElement} */ (el.parentElement).style.opacity), "1");

        // The server's answer had no spacerMm; the page keeps it with none fitted, and its own
        // configuration has exactly the fields of the server's defaults.
        const asked = server.requests().filter((r) => r.method === "POST" && r.target === `${BASE}/brake/correction`);
        assert.ok(asked.length >= 1);
        const answer = await (await fetch(`${server.origin}${BASE}/brake/correction`, { method: "POST", body: /** @type {any} */ (asked.at(-1)).body })).json();
        assert.equal(Object.hasOwn(answer.config, "spacerMm"), false);
        const kept = JSON.parse(/** @type {string} */ (await page.evaluate(() => sessionStorage.getItem("hvnBetaSession.brakeCorrection.v3"))));
        assert.equal(kept.table.config.spacerMm, 0);
        const meta = await (await fetch(`${server.origin}${BASE}/meta`)).json();
        const session = JSON.parse(/** @type {string} */ (await page.evaluate(() => localStorage.getItem("hvnBetaSession.brake"))));
        assert.deepEqual(Object.keys(session.config).sort(), Object.keys(meta.duziro.brake.defaults).sort());

        // Tried with another build and recorded: its correction, without spacerMm too, is current.
        await page.getByTestId("brake-view").getByTestId("slider-rod").getByRole("slider").focus();
        await page.keyboard.press("End");
        const record = card.getByTestId("build-box").getByRole("button", { name: "My pedal is built like this now" });
        await until(async () => (await record.count()) === 1 && !(await record.isDisabled()), "the tried build's correction is current");
      });
    },
  },
  {
    name: "mechanical setup: while the correction of a new build is calculated, the live brake waits instead of moving with the old build's forces",
    async run(t) {
      // The standard setup is known, so the card's requests are the only correction requests:
      // the first is answered, the second (a longer tie-rod) takes its time, the third is answered.
      const config = { BJ: 40, rod: 100, faceHeight: 200, faceTilt: 0, overallTilt: 0, preload: 50, maxFoot: 80, endStop: 20, springs: "HS", ptd: true, tieRodFitted: true, spacerMm: 0 };
      const standard = {
        modelVersion: "fake-9",
        tableId: "standard",
        config,
        loadCellKgf: { start: 1.5, step: 5 },
        footKgf: Array.from({ length: 17 }, (_, i) => 2 + i * 6),
        reach: { loadCellMaxKgf: 81.5, footMaxKgf: 98 },
        suggestedRange: { zeroFootKgf: 3, fullFootKgf: 90 },
        rest: { loadCellKgf: 1.5, footKgf: 2 },
      };
      const storage = { hvnBetaPedalTab: "brake", hvnBetaLivePreview: "1", hvnBackgroundRefreshHz: "0", hvnStandardBrakeCorrection: JSON.stringify(standard) };
      await withSetupPage(t, { storage, configurator: { correction: [{}, { headDelayMs: 120_000 }, {}] } }, async (page, server) => {
        await solved(page, "brake");
        const view = page.getByTestId("brake-view");
        const travel = view.getByTestId("slider-travel").getByRole("slider");
        const corrections = () => server.requests().filter((r) => r.method === "POST" && r.target === `${BASE}/brake/correction`).map((r) => JSON.parse(r.body));
        // The pedal drives the travel under the correction of the build on the page.
        await view.getByText(FOLLOWING, { exact: true }).waitFor({ timeout: 15_000 });
        assert.equal(await travel.isDisabled(), true);
        assert.equal(corrections().length, 1);

        // A longer tie-rod: its correction is under way, the one kept is another build's.
        await view.getByTestId("slider-rod").getByRole("slider").focus();
        await page.keyboard.press("End");
        await until(async () => corrections().some((c) => c.config.rod === 120), "the new build's correction is asked for");
        await view.getByText(WAITING, { exact: true }).waitFor();
        assert.equal(await travel.isDisabled(), false, "the travel can be moved by hand");
        assert.equal(await view.getByText(FOLLOWING, { exact: true }).count(), 0);
        // The card still has the kept correction, dimmed.
        const chart = page.getByTestId("brake-output-chart");
        assert.equal(await chart.evaluate((el) => /** @type {HTMLElement} */ (el.parentElement).style.opacity), "0.5");

        // Back to the build the kept correction was made for: the pedal drives it again.
        await view.getByRole("button", { name: "Back to how my brake is built" }).click();
        await view.getByText(FOLLOWING, { exact: true }).waitFor();
        assert.equal(await travel.isDisabled(), true);
        assert.equal(solves(server, "brake").at(-1)?.config.rod, 100);
      });
    },
  },
  {
    name: "mechanical setup: a solve that fails after a pad-gap untick ticks the box again, and nothing is offered for a setup not solved",
    async run(t) {
      // The pedal runs foot force mode with a table of other settings, so "Update for this setup"
      // is offered; the server answers the start solve and fails the next one with a 503.
      const other = { enabled: true, startCounts: 15_785, stepCounts: 10_000, tableId: 0x1234, footCenti: [200, 900, 1800, 3000, 4500] };
      await withSetupPage(t, { pedal: { brakeLinearization: other }, configurator: { solve: { brake: [{}, { status: 503 }, {}] } } }, async (page, server) => {
        await solved(page, "brake");
        const view = page.getByTestId("brake-view");
        const mode = view.getByTestId("foot-force-mode");
        const now = view.getByTestId("brake-now");
        const update = mode.getByRole("button", { name: "Update for this setup" });
        const turnOff = mode.getByRole("button", { name: "Turn off" });
        const send = now.getByRole("button", { name: "Send to Profile 1" });
        const copy = now.getByRole("button", { name: "Copy from Profile 1" });
        await until(async () => (await update.count()) === 1 && !(await update.isDisabled()), "the update offered for the solved setup");
        const box = view.getByTestId("option-ptd").getByRole("checkbox", { name: "Pad gap stage" });
        assert.equal(await box.getAttribute("aria-checked"), "true");

        // The untick's solve is held on its way to the server until the page has been looked at.
        /** @type {() => void} */
        let release = () => undefined;
        const released = new Promise((done) => (release = () => done(undefined)));
        /** @type {() => void} */
        let arrived = () => undefined;
        const held = new Promise((done) => (arrived = () => done(undefined)));
        await page.route(`${server.origin}${BASE}/brake/solve`, async (route) => {
          if (route.request().method() === "POST" && route.request().postDataJSON()?.edit?.field === "ptd") {
            arrived();
            await released;
          }
          await route.continue();
        });
        await box.click();
        await held;
        // While the controls show a setup the server has not solved, the correction counts as
        // stale: no table is offered for it, and the pedal's mode can still be turned off.
        assert.equal(await box.getAttribute("aria-checked"), "false");
        assert.equal(await view.getByTestId("force-badge").textContent(), "NO PAD GAP STAGE");
        assert.equal(await update.isDisabled(), true);
        assert.equal(await turnOff.isDisabled(), false);
        assert.equal(await send.isDisabled(), true);
        assert.equal(await copy.isDisabled(), true);
        assert.doesNotMatch((await mode.getByTestId("foot-force-status").textContent()) ?? "", /for this setup/);

        // The server answers 503: the controls are back at the setup it last solved, with the
        // failure above the metrics.
        release();
        const error = view.getByTestId("session-error");
        await error.waitFor();
        assert.equal(await error.textContent(), OFFLINE_TEXT);
        assert.equal(await box.getAttribute("aria-checked"), "true");
        assert.match((await view.getByTestId("force-badge").textContent()) ?? "", /^PAD GAP CLOSES AT/);
        assert.ok(
          await error.evaluate((el) => {
            const metric = el.parentElement?.querySelector('[data-testid="metric"]');
            return metric !== null && metric !== undefined && Boolean(el.compareDocumentPosition(metric) & Node.DOCUMENT_POSITION_FOLLOWING);
          }),
          "the failure stands above the metrics",
        );
        assert.deepEqual(solves(server, "brake").map((r) => r.edit?.field ?? null), [null, "ptd"]);

        // The setup shown is the one solved: its table is offered again, and written for it.
        await until(async () => !(await update.isDisabled()), "the update offered for the setup shown");
        await update.click();
        await mode.getByTestId("foot-force-result").filter({ hasText: "Saved on your pedal." }).waitFor();
        const written = await page.evaluate(() => /** @type {any} */ (window).__HVN_FAKE__.pedal.state.brakeLinearization);
        const sources = JSON.parse(/** @type {string} */ (await page.evaluate(() => localStorage.getItem("hvnBrakeLinearizationSources"))));
        assert.equal(sources[(written.tableId >>> 0).toString(16)].config.ptd, true);
        assert.equal(await error.textContent(), OFFLINE_TEXT, "the failure stays until a solve answers");
      });
    },
  },
];
