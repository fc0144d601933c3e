import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { createConfiguratorClient, type ConfiguratorClient } from "@/features/configurator";
import { ConfiguratorError, errorMessage, OFFLINE_TEXT } from "@/features/configurator";
import { forgetConfigurator, getConfigurator } from "@/features/configurator";
import { pacerFor, SolvePacer } from "@/features/configurator";
import { forgetServerInfo, getServerInfo } from "@/features/configurator";
import { fakeShell } from "../../support/fake";
import { brakeCorrection, STANDARD_BRAKE } from "../../support/brake-correction";
import { description, startTestServer, type TestServer } from "../../support/configurator-server";

let server: TestServer;
let client: ConfiguratorClient;

beforeAll(async () => {
  server = await startTestServer();
});

afterAll(async () => {
  await server.close();
});

beforeEach(() => {
  server.received.length = 0;
  client = createConfiguratorClient(`${server.origin}/configurator/v1//`, "app");
});

async function failure(request: Promise<unknown>): Promise<ConfiguratorError> {
  const error = await request.then(
    () => null,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(ConfiguratorError);
  return error as ConfiguratorError;
}

describe("requests", () => {
  it("go below the base without doubled slashes and name the app", async () => {
    server.answer("GET", "/configurator/v1/meta", { body: description() });
    const meta = await client.meta();
    expect(meta.modelVersion).toBe("m7");
    const [request] = server.received;
    expect(request?.path).toBe("/configurator/v1/meta");
    expect(request?.headers["x-hvn-client"]).toBe("app");
    expect(request?.headers["content-type"]).toBeUndefined();
  });

  it("send their body as JSON", async () => {
    server.answer("POST", "/configurator/v1/brake/correction", { body: brakeCorrection() });
    server.answer("POST", "/configurator/v1/clutch/solve", { body: { config: { adj: 3 }, frames: "anything" } });
    const correction = await client.correction({ config: { BJ: 41 } });
    expect(correction.footKgf).toEqual([2, 10, 30, 60]);
    // Solve answers are taken as they come.
    expect(await client.solve("clutch", { config: { adj: 2 }, frames: "single", travelDeg: 4 })).toEqual({
      config: { adj: 3 },
      frames: "anything",
    });
    expect(server.received.map((r) => [r.method, r.path, r.headers["content-type"], JSON.parse(r.body)])).toEqual([
      ["POST", "/configurator/v1/brake/correction", "application/json", { config: { BJ: 41 } }],
      ["POST", "/configurator/v1/clutch/solve", "application/json", { config: { adj: 2 }, frames: "single", travelDeg: 4 }],
    ]);
  });
});

describe("brake corrections", () => {
  it("are kept with every field a server may leave out at its default", async () => {
    // The server settles the asked setup and, without spacers, leaves spacerMm out.
    server.answer("POST", "/configurator/v1/brake/correction", (request) => {
      const { spacerMm, ...asked } = (JSON.parse(request.body) as { config: Record<string, unknown> }).config;
      return { body: brakeCorrection("m7", { ...STANDARD_BRAKE, ...asked, ...(spacerMm ? { spacerMm } : {}) }) };
    });
    const none = await client.correction({ config: { ...STANDARD_BRAKE, rod: 104, spacerMm: 0 } });
    expect(none.config).toEqual({ ...STANDARD_BRAKE, rod: 104, spacerMm: 0 });
    const some = await client.correction({ config: { ...STANDARD_BRAKE, spacerMm: 6 } });
    expect(some.config.spacerMm).toBe(6);
  });
});

describe("failures", () => {
  it.each([
    ["a 503, whatever its body says", { status: 503, body: { error: { code: "X", message: "db down" } } }, "OFFLINE", 503, OFFLINE_TEXT, undefined],
    ["a 500 without a body", { status: 500 }, "OFFLINE", 500, OFFLINE_TEXT, undefined],
    [
      "a 400 with the server's error",
      { status: 400, body: { error: { code: "BAD_FIELD", message: "BJ is out of range", field: "BJ" } } },
      "BAD_FIELD",
      400,
      "BJ is out of range",
      "BJ",
    ],
    [
      "a 429 with Retry-After and no JSON",
      { status: 429, headers: { "Retry-After": "12" }, body: "slow down" },
      "HTTP_429",
      429,
      "Too many requests, retry in 12 s.",
      undefined,
    ],
    ["a 429 without Retry-After", { status: 429, body: "slow down" }, "HTTP_429", 429, "Too Many Requests", undefined],
    ["a 404 without an error", { status: 404, body: { nothing: true } }, "HTTP_404", 404, "Not Found", undefined],
    ["a 200 with an empty body", { status: 200, body: "" }, "INVALID_RESPONSE", 200, "Empty or invalid JSON from /meta.", undefined],
    ["a 200 with null", { status: 200, body: "null" }, "INVALID_RESPONSE", 200, "Empty or invalid JSON from /meta.", undefined],
    ["a 200 that isn't JSON", { status: 200, body: "<html>" }, "INVALID_RESPONSE", 200, "Empty or invalid JSON from /meta.", undefined],
  ])("%s", async (_name, answer, code, status, message, field) => {
    server.answer("GET", "/configurator/v1/meta", answer);
    const error = await failure(client.meta());
    expect({ code: error.code, status: error.status, message: error.message, field: error.field, name: error.name }).toEqual({
      code,
      status,
      message,
      field,
      name: "ConfiguratorError",
    });
  });

  it("of the network are offline, without a status", async () => {
    const gone = await startTestServer();
    const origin = gone.origin;
    await gone.close();
    const error = await failure(createConfiguratorClient(origin, "app").meta());
    expect([error.code, error.status, error.message]).toEqual(["OFFLINE", undefined, OFFLINE_TEXT]);
  });

  const pedal = (rest: Record<string, unknown> = {}) => ({ defaults: {}, sliders: {}, options: {}, presets: [], tuneActions: [], ...rest });
  it.each([
    ["without a model version", { duziro: description().duziro }],
    ["whose clutch lacks tune actions", { modelVersion: "m", duziro: { brake: pedal(), clutch: { ...pedal(), tuneActions: undefined }, throttle: pedal() } }],
    ["whose sliders are a list", { modelVersion: "m", duziro: { brake: pedal({ sliders: [] }), clutch: pedal(), throttle: pedal() } }],
    ["without the throttle", { modelVersion: "m", duziro: { brake: pedal(), clutch: pedal() } }],
  ])("refuses a description %s", async (_name, body) => {
    server.answer("GET", "/configurator/v1/meta", { body });
    const error = await failure(client.meta());
    expect([error.code, error.message]).toEqual([
      "INVALID_RESPONSE",
      "The HVN server sent a configurator description this app can't read.",
    ]);
  });

  it.each([
    ["a repeated foot force", { footKgf: [2, 10, 10, 60] }],
    ["a single foot force", { footKgf: [2] }],
    ["a step of 0", { loadCellKgf: { start: 0, step: 0 } }],
    ["a setup without springs", { config: { ...(brakeCorrection().config as object), springs: 3 } }],
    ["no rest forces", { rest: { loadCellKgf: 5 } }],
  ])("refuses a correction with %s", async (_name, change) => {
    server.answer("POST", "/configurator/v1/brake/correction", { body: { ...brakeCorrection(), ...change } });
    const error = await failure(client.correction({ config: {} }));
    expect([error.code, error.message]).toEqual(["INVALID_RESPONSE", "The HVN server sent a brake correction this app can't read."]);
  });
});

describe("time limits", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each([
    ["GET", 8000, (c: ConfiguratorClient) => c.meta()],
    ["POST", 30_000, (c: ConfiguratorClient) => c.correction({ config: {} })],
  ] as const)("abort a %s after %i ms as offline", async (method, limit, call) => {
    server.answer(method, method === "GET" ? "/meta" : "/brake/correction", { hang: true });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const plain = createConfiguratorClient(server.origin, "app");
    let settled = false;
    const request = call(plain).finally(() => (settled = true));
    const caught = failure(request);
    // Real I/O goes on while the clock stands still.
    for (let i = 0; i < 10_000 && server.received.length === 0; i++) await new Promise((r) => setImmediate(r));
    expect(server.received).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(limit - 1);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    vi.useRealTimers();
    const error = await caught;
    expect([error.code, error.status, error.message]).toEqual(["OFFLINE", undefined, OFFLINE_TEXT]);
  });
});

describe("errorMessage", () => {
  it.each([
    [new ConfiguratorError("Can't reach", "OFFLINE"), "Can't reach"],
    [new Error("plain"), "plain"],
    [{ message: "record" }, "record"],
    ["text", "text"],
    [42, "42"],
  ])("of %o is %j", (error, text) => {
    expect(errorMessage(error)).toBe(text);
  });
});

describe("the server lookup", () => {
  beforeEach(() => {
    forgetServerInfo();
    forgetConfigurator();
  });

  it("asks server_info once and shares the answer", async () => {
    const shell = fakeShell({ commands: { server_info: { result: { url: `${server.origin}/configurator/v1`, kind: "remote", problem: null } } } });
    const [a, b] = await Promise.all([getServerInfo(), getServerInfo()]);
    expect(a).toBe(b);
    expect(await getServerInfo()).toEqual({ url: `${server.origin}/configurator/v1`, kind: "remote", problem: null });
    expect(shell.invokes("server_info")).toHaveLength(1);
  });

  it("asks again after a failure, which reads as no server", async () => {
    const shell = fakeShell({
      commands: { server_info: { sequence: [{ error: "Failed to lock state" }, { result: { url: null, kind: "none", problem: null } }] } },
    });
    expect(await getServerInfo()).toEqual({ url: null, kind: "none", problem: "Failed to lock state" });
    expect(await getServerInfo()).toEqual({ url: null, kind: "none", problem: null });
    expect(shell.invokes("server_info")).toHaveLength(2);
  });

  it.each([
    [{ url: null, kind: "none", problem: "The server address is not an https URL" }, "The server address is not an https URL"],
    [{ url: null, kind: "none", problem: null }, "The pedal configurator is not available in this build."],
  ])("without a URL has no configurator: %j", async (info, message) => {
    fakeShell({ commands: { server_info: { result: info } } });
    const error = await failure(getConfigurator());
    expect([error.code, error.message]).toEqual(["UNAVAILABLE", message]);
  });

  it("makes one client of the server's base and forgets a failed attempt", async () => {
    const shell = fakeShell({
      commands: {
        server_info: {
          sequence: [{ error: "Failed to lock state" }, { result: { url: `${server.origin}/v1/`, kind: "remote" } }],
        },
      },
    });
    expect((await failure(getConfigurator())).message).toBe("Failed to lock state");
    const first = await getConfigurator();
    expect(await getConfigurator()).toBe(first);
    expect(first.base).toBe(`${server.origin}/v1`);
    expect(shell.invokes("server_info")).toHaveLength(2);
  });
});

describe("solve pacing", () => {
  it("takes the server's interval, at most 10 s, and ignores unusable ones", () => {
    let now = 1000;
    const pacer = new SolvePacer(() => now);
    expect(pacer.waitMs()).toBe(0);
    pacer.note({ pacing: { minSolveIntervalMs: 25_000 } });
    expect(pacer.intervalMs).toBe(10_000);
    for (const bad of [-1, "300", Number.POSITIVE_INFINITY, null]) pacer.note({ pacing: { minSolveIntervalMs: bad } });
    pacer.note({ config: {} });
    expect(pacer.intervalMs).toBe(10_000);
    pacer.note({ pacing: { minSolveIntervalMs: 250 } });
    pacer.started();
    now += 100;
    expect(pacer.waitMs()).toBe(150);
    now += 400;
    expect(pacer.waitMs()).toBe(0);
  });

  it("keeps one pacer per client", () => {
    const other = createConfiguratorClient(server.origin, "app");
    expect(pacerFor(client)).toBe(pacerFor(client));
    expect(pacerFor(other)).not.toBe(pacerFor(client));
  });
});
