// @ts-check
// Browser tests of the page's configurator-server client against the project's fake server
// program (build/hvn-fake-server): the page learns the server from `server_info`, reaches it
// across origins through CORS preflights, and the sidebar offers "Mechanical Setup" only while
// "/meta" answers with a description the page can read.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { until } from "../../browser/helpers.mjs";
import { startStaticServer } from "../../browser/static-server.mjs";
import { startFakeServer } from "../../../../tests/fake_server/fake-server.mjs";

/** @typedef {import("playwright-core").Page} Page */
/** @typedef {import("../../../../tests/fake_server/fake-server.mjs").LoggedRequest} LoggedRequest */

const web = fileURLToPath(new URL("../../..", import.meta.url));
const FAKE_SERVER = process.env.HVN_FAKE_SERVER ?? resolve(web, "../build/hvn-fake-server");
const BASE = "/configurator/v1";
const MODEL = "fake-7";
const OFFLINE_TEXT = "Can't reach HVN's server. Check your internet connection, or try again later.";
const ENTRIES = ["Calibration & Curves", "Travel Analyzer (Beta)", "System & Diagnostics"];
const ENTRIES_WITH_SETUP = ["Calibration & Curves", "Mechanical Setup", "Travel Analyzer (Beta)", "System & Diagnostics"];

/**
 * The fake server with `configurator` as its scenario's configurator section, on 127.0.0.1.
 * @param {Record<string, unknown>} configurator
 */
const startServer = (configurator) => startFakeServer(FAKE_SERVER, { configurator: { modelVersion: MODEL, ...configurator } });

/**
 * Runs `body` with the fake server and the built page, served with a policy that lets it reach
 * that server (as the app's policy lets it reach the configurator server), on "/dashboard".
 * @param {import("../../browser/types").TestContext} t
 * @param {Record<string, unknown>} configurator
 * @param {(page: Page, server: Awaited<ReturnType<typeof startServer>>, logs: string[], app: string) => Promise<void>} body
 */
async function withDashboard(t, configurator, body) {
  const server = await startServer(configurator);
  const app = await startStaticServer({ root: `${web}/dist`, connect: [server.origin] });
  try {
    const page = await t.newPage({
      shell: { commands: { server_info: { result: { url: `${server.origin}${BASE}/`, kind: "remote", problem: null } } } },
    });
    /** @type {string[]} */
    const logs = [];
    page.on("console", (message) => {
      if (message.text().startsWith("[Configurator]")) logs.push(message.text());
    });
    await page.goto(`${app.url}/dashboard`);
    await page.getByTestId("calibration-curves-view").waitFor();
    await body(page, server, logs, app.url);
  } finally {
    await app.close();
    await server.stop();
  }
}

/** @param {Page} page */
const sidebarTitles = (page) => page.getByTestId("sidebar-entries").locator("li").allTextContents();

/**
 * The logged requests to `path` below the base, by method.
 * @param {LoggedRequest[]} requests @param {string} method @param {string} path
 */
const logged = (requests, method, path) => requests.filter((r) => r.method === method && r.target === `${BASE}${path}`);

/**
 * How the page's request to `path` went over the wire: a preflight that asked for the app's
 * header, then the request itself, naming the app and coming from the page's origin.
 * @param {LoggedRequest[]} requests @param {string} method @param {string} path @param {string} app
 */
function assertCrossOrigin(requests, method, path, app) {
  const [preflight] = logged(requests, "OPTIONS", path);
  assert.ok(preflight, `a preflight of ${method} ${path}`);
  assert.equal(preflight.headers["access-control-request-method"], method);
  assert.match(preflight.headers["access-control-request-headers"] ?? "", /x-hvn-client/i);
  const sent = logged(requests, method, path);
  assert.equal(sent.length, 1, `one ${method} ${path}`);
  const [request] = /** @type {[LoggedRequest]} */ (sent);
  assert.equal(request.headers["x-hvn-client"], "app");
  assert.equal(request.headers.origin, app);
  return request;
}

/**
 * Answers of "/meta" that leave the server unavailable, with the reason the page gives.
 * @type {{ name: string, meta: unknown, reason: string }[]}
 */
const UNAVAILABLE = [
  { name: "a 503", meta: { status: 503 }, reason: OFFLINE_TEXT },
  {
    // Retry-After is read across origins only because the server exposes it.
    name: "a 429 without JSON",
    meta: { status: 429, headers: { "Retry-After": "12", "Content-Type": "text/plain" }, body: "slow down" },
    reason: "Too many requests, retry in 12 s.",
  },
  {
    name: "a description without the clutch",
    meta: { json: { modelVersion: MODEL, duziro: { brake: {}, throttle: {} } } },
    reason: "The HVN server sent a configurator description this app can't read.",
  },
];

/** @type {import("../../browser/types").BrowserTest[]} */
const configuratorTests = [
  {
    name: "with the configurator server answering, the sidebar offers Mechanical Setup and the standard brake correction is kept",
    async run(t) {
      await withDashboard(t, {}, async (page, server, logs, app) => {
        await until(async () => (await sidebarTitles(page)).includes("Mechanical Setup"), "the sidebar offers Mechanical Setup");
        assert.deepEqual(await sidebarTitles(page), ENTRIES_WITH_SETUP);
        assert.deepEqual(logs, [`[Configurator] HVN server answers (model ${MODEL})`]);

        // The brake force model asks for the correction of the description's standard brake.
        const stored = () => page.evaluate(() => localStorage.getItem("hvnStandardBrakeCorrection"));
        await until(async () => (await stored()) !== null, "the standard brake correction is stored");
        const correction = JSON.parse(/** @type {string} */ (await stored()));
        assert.equal(correction.modelVersion, MODEL);

        await until(() => Promise.resolve(logged(server.requests(), "POST", "/brake/correction").length > 0), "the correction request is logged");
        const requests = server.requests();
        assertCrossOrigin(requests, "GET", "/meta", app);
        const asked = assertCrossOrigin(requests, "POST", "/brake/correction", app);
        assert.equal(asked.headers["content-type"], "application/json");
        const meta = await (await fetch(`${server.origin}${BASE}/meta`)).json();
        assert.deepEqual(JSON.parse(asked.body), { config: meta.duziro.brake.defaults });
        // It is the server's correction of that setup, kept with the spacers the server left out.
        const answered = await (await fetch(`${server.origin}${BASE}/brake/correction`, { method: "POST", body: asked.body })).json();
        assert.equal(answered.config.spacerMm, undefined);
        assert.deepEqual(correction, { ...answered, config: { ...answered.config, spacerMm: 0 } });

        await page.locator("[data-slot=sidebar]").getByRole("link", { name: "Mechanical Setup" }).click();
        await page.getByTestId("mechanical-setup-view").waitFor();
        assert.equal(new URL(page.url()).pathname, "/dashboard/beta");
      });
    },
  },
  ...UNAVAILABLE.map(({ name, meta, reason }) => ({
    name: `with /meta answering ${name}, the sidebar has no Mechanical Setup`,
    /** @param {import("../../browser/types").TestContext} t */
    async run(t) {
      await withDashboard(t, { meta }, async (page, server, logs, app) => {
        await until(() => Promise.resolve(logs.length > 0), "the availability check ends");
        assert.deepEqual(logs, [`[Configurator] HVN server unavailable: ${reason}`]);
        assert.deepEqual(await sidebarTitles(page), ENTRIES);
        await until(() => Promise.resolve(logged(server.requests(), "GET", "/meta").length > 0), "the meta request is logged");
        assertCrossOrigin(server.requests(), "GET", "/meta", app);
        assert.deepEqual(logged(server.requests(), "POST", "/brake/correction"), []);
        assert.equal(await page.evaluate(() => localStorage.getItem("hvnStandardBrakeCorrection")), null);
      });
    },
  })),
  {
    name: "the fake server's solve answers reach the page across origins and settle the asked setup",
    async run(t) {
      await withDashboard(t, {}, async (page, server) => {
        for (const [pedal, request, frames] of /** @type {const} */ ([
          ["brake", { config: { BJ: 42 }, edit: { type: "set", field: "preload", value: 60 } }, 11],
          ["clutch", { config: { adj: 12 }, frames: "single", travelDeg: 5 }, 1],
          ["throttle", { config: { preload: 30 } }, 11],
        ])) {
          const answer = await page.evaluate(
            async ([url, body]) => {
              const response = await fetch(url, {
                method: "POST",
                headers: { "X-HVN-Client": "app", "Content-Type": "application/json" },
                body: JSON.stringify(body),
              });
              return { status: response.status, json: await response.json() };
            },
            /** @type {const} */ ([`${server.origin}${BASE}/${pedal}/solve`, request]),
          );
          assert.equal(answer.status, 200, pedal);
          const { config, frames: got } = answer.json;
          for (const [field, value] of Object.entries(request.config)) assert.equal(config[field], value, `${pedal} ${field}`);
          if ("edit" in request) assert.equal(config[request.edit.field], request.edit.value);
          assert.equal(got.length, frames, pedal);
          for (let i = 1; i < got.length; i++) {
            assert.ok(got[i].travelDeg > got[i - 1].travelDeg && got[i].footKgf >= got[i - 1].footKgf, `${pedal} frame ${i}`);
          }
          if ("travelDeg" in request) assert.equal(got[0].travelDeg, request.travelDeg);
          assert.equal("sliderReach" in answer.json, frames > 1, pedal);
        }
      });
    },
  },
];

if (!existsSync(FAKE_SERVER)) {
  console.log(`  skip  the configurator-server tests: ${FAKE_SERVER} is missing (build it, or set HVN_FAKE_SERVER)`);
}

export const tests = existsSync(FAKE_SERVER) ? configuratorTests : [];
