// The real application against the fake server program (HVN_E2E_FAKE_SERVER) on the loopback
// host: the automation build takes the server base from HVN_AUTOMATION_SERVER_BASE, the web view
// reaches the server across origins from the page's own scheme, and the sidebar offers
// "Mechanical Setup" only while "/meta" answers.
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { startFakeServer } from "../fake_server/fake-server.mjs";
import { Session, button, tempDir } from "./webdriver.mjs";

const fakeServer = process.env.HVN_E2E_FAKE_SERVER;
const OFFLINE_TEXT = "Can't reach HVN's server. Check your internet connection, or try again later.";
// The server base's path at the fake server.
export const SERVER_PATH = "/configurator/v1";

// Starts the fake server on `scenario` and then the application (with the simulated pedal) with
// its server base there and `appEnv` added to its environment; `body(s, server, base)` runs with
// both, `base` being the base's path.
export async function withServerApp({ app, sim }, scenario, body, appEnv = {}) {
  assert.ok(sim, "HVN_E2E_SIM names the simulated pedal library");
  const pedal = path.join(tempDir("hvn-e2e-pedal-"), "scenario.json");
  writeFileSync(pedal, "{}");
  const server = await startFakeServer(fakeServer, scenario);
  let s = null;
  try {
    const url = `${server.origin}${SERVER_PATH}`;
    s = await Session.start({ binary: app, env: { LD_PRELOAD: sim, HVN_PEDAL_SIM: pedal, HVN_AUTOMATION_SERVER_BASE: url, ...appEnv } });
    await s.waitFor(async () => (await s.title()) === "HVN Duziro Configurator", { what: "title" });
    const info = (await s.exec(() => window.__HVN__.invoke("server_info"))).ok;
    assert.equal(info.url, url, "the application's server base is the fake server's");
    await body(s, server, SERVER_PATH);
  } finally {
    if (s) await s.stop();
    await server.stop();
  }
}

// Runs `body` with the application on its dashboard and the fake server answering `configurator`.
export async function withDashboard(env, configurator, body) {
  await withServerApp(env, { configurator: { base: SERVER_PATH, ...configurator } }, async (s, server, base) => {
    await s.navigate("hvn://localhost/dashboard");
    await s.waitFor(() => s.find('[data-testid="calibration-curves-view"]'), { what: "the dashboard" });
    await body(s, server, base);
  });
}

// A build with a server asks once about usage statistics, over every view: decline it.
export async function declineStatistics(s) {
  await s.click(await button(s, "Don't share"));
  await s.waitFor(async () => !(await s.find('[data-testid="stats-consent-prompt"]').catch(() => null)), {
    what: "the statistics prompt to close",
  });
}

async function sidebarTitles(s) {
  const titles = [];
  for (const el of await s.findAll('[data-testid="sidebar-entries"] li')) titles.push((await s.text(el)).trim());
  return titles;
}

// The page's request over the wire: a preflight asking for the app's header, then the request
// itself from the page's origin, naming the app.
function assertCrossOrigin(requests, method, target) {
  const preflight = requests.find((r) => r.method === "OPTIONS" && r.target === target);
  assert.ok(preflight, `a preflight of ${method} ${target}`);
  assert.match(preflight.headers["access-control-request-headers"] ?? "", /x-hvn-client/i);
  const request = requests.find((r) => r.method === method && r.target === target);
  assert.ok(request, `${method} ${target}`);
  assert.equal(request.headers["x-hvn-client"], "app");
  assert.equal(request.headers.origin, "hvn://localhost");
  return request;
}

const configuratorTests = {
  async "with the configurator server answering, the sidebar offers Mechanical Setup"(env) {
    await withDashboard(env, {}, async (s, server, base) => {
      await s.waitFor(async () => (await sidebarTitles(s)).includes("Mechanical Setup"), { what: "Mechanical Setup in the sidebar" });
      assert.deepEqual(await sidebarTitles(s), ["Calibration & Curves", "Mechanical Setup", "Travel Analyzer (Beta)", "System & Diagnostics"]);
      // The brake force model keeps the correction of the standard brake it asked for.
      const stored = await s.waitFor(async () => (await s.exec(() => localStorage.getItem("hvnStandardBrakeCorrection"))).ok, {
        what: "the standard brake correction",
      });
      await s.waitFor(() => server.requests().some((r) => r.method === "POST" && r.target === `${base}/brake/correction`), {
        what: "the logged correction request",
      });
      assertCrossOrigin(server.requests(), "GET", `${base}/meta`);
      const asked = assertCrossOrigin(server.requests(), "POST", `${base}/brake/correction`);
      // It is the server's correction of the asked setup.
      const answered = await (await fetch(`${server.origin}${base}/brake/correction`, { method: "POST", body: asked.body })).json();
      assert.equal(JSON.parse(stored).tableId, answered.tableId);
    });
  },

  async "with /meta answering 503, the sidebar has no Mechanical Setup"(env) {
    await withDashboard(env, { meta: { status: 503 } }, async (s, server, base) => {
      const logFile = path.join(s.home, "data", "com.halvorn.configurator", "logs", "HVN Duziro Configurator.log");
      await s.waitFor(() => existsSync(logFile) && readFileSync(logFile, "utf8").includes(`[Configurator] HVN server unavailable: ${OFFLINE_TEXT}`), {
        what: "the logged unavailable server",
      });
      assert.deepEqual(await sidebarTitles(s), ["Calibration & Curves", "Travel Analyzer (Beta)", "System & Diagnostics"]);
      await s.waitFor(() => server.requests().some((r) => r.method === "GET" && r.target === `${base}/meta`), { what: "the logged meta request" });
      assertCrossOrigin(server.requests(), "GET", `${base}/meta`);
      assert.ok(!server.requests().some((r) => r.target === `${base}/brake/correction`));
    });
  },
};

if (!fakeServer) console.log("skip configurator.test.mjs: HVN_E2E_FAKE_SERVER names the fake server program");

export const tests = fakeServer ? configuratorTests : {};
