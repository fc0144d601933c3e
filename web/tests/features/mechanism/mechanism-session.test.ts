import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SolvePacer, type SolveRequest, type SolveResponse } from "@/features/configurator";
import { CorrectionRequests, interpolateFrame, MechanismSession, restoreRecord, sessionKey, sessionView } from "@/features/mechanism";

const DEFAULTS = { rod: 100, BJ: 40, springs: "HS", ptd: true };

interface Pending {
  request: SolveRequest;
  resolve: (answer: SolveResponse) => void;
  reject: (error: unknown) => void;
}

/** A solver whose answers the test gives one by one. */
function solver() {
  const pending: Pending[] = [];
  const sent: SolveRequest[] = [];
  return {
    sent,
    pending,
    solve: (_pedal: string, request: SolveRequest) => {
      sent.push(request);
      return new Promise<SolveResponse>((resolve, reject) => pending.push({ request, resolve, reject }));
    },
    /** Answers the oldest open request with its own config (edits applied). */
    async answer(extra: Record<string, unknown> = {}) {
      const next = pending.shift();
      if (!next) throw new Error("nothing to answer");
      const config: Record<string, unknown> = { ...next.request.config };
      const edit = next.request.edit;
      if (edit?.type === "set") config[edit.field] = edit.value;
      next.resolve({ config, frames: [{ travelDeg: 0 }, { travelDeg: 10 }], travel: { limitDeg: 10 }, ...extra } as SolveResponse);
      await vi.advanceTimersByTimeAsync(0);
    },
    async fail(error: unknown) {
      pending.shift()?.reject(error);
      await vi.advanceTimersByTimeAsync(0);
    },
  };
}

function makeSession(intervalMs = 0) {
  const server = solver();
  const pacer = new SolvePacer(() => Date.now());
  pacer.note({ pacing: { minSolveIntervalMs: intervalMs } });
  const session = new MechanismSession({ pedal: "brake", defaults: DEFAULTS, client: server, pacer, storage: localStorage });
  return { server, session, pacer };
}

describe("mechanism session queue", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("sends the start request, adopts the answer and stores the record", async () => {
    const { server, session } = makeSession();
    session.start();
    expect(server.sent).toEqual([{ config: DEFAULTS }]);
    expect(sessionView(session.getSnapshot(), null).loading).toBe(true);
    await server.answer();
    const state = session.getSnapshot();
    expect(state.sweep).not.toBeNull();
    expect(JSON.parse(localStorage.getItem(sessionKey("brake")) ?? "")).toEqual({ config: DEFAULTS, travel: 0 });
  });

  it("a drag through ten values sends the first at once, then only the newest, and one sweep with the last", async () => {
    const { server, session } = makeSession();
    session.start();
    await server.answer();
    for (let v = 101; v <= 110; v++) session.setNumber("rod", v);
    expect(server.sent).toHaveLength(2);
    expect(server.sent[1]).toMatchObject({ edit: { field: "rod", value: 101 }, frames: "single" });
    expect(session.getSnapshot().config.rod).toBe(110);
    await vi.advanceTimersByTimeAsync(150); // the drag settles: the sweep takes the waiting step's place
    await server.answer();
    expect(server.sent).toHaveLength(3);
    expect(server.sent[2]).toEqual({ config: { ...DEFAULTS, rod: 101 }, edit: { type: "set", field: "rod", value: 110 } });
    await server.answer();
    expect(server.pending).toHaveLength(0);
    expect(session.getSnapshot().config.rod).toBe(110);
  });

  it("two option changes of one field behind a running solve send only the second", async () => {
    const { server, session } = makeSession();
    session.start();
    session.setOption("springs", "HH");
    session.setOption("springs", "SS");
    await server.answer();
    expect(server.sent.map((r) => r.edit)).toEqual([undefined, { type: "set", field: "springs", value: "SS" }]);
  });

  it("a tune action replaces a waiting single-frame request and hands its answer to the callback", async () => {
    const { server, session } = makeSession();
    session.start();
    session.setNumber("rod", 105);
    const results: unknown[] = [];
    session.tune("biteUp", 0, (answer) => results.push(answer.editResult));
    await server.answer();
    expect(server.sent[1]?.edit).toEqual({ type: "tune", action: "biteUp", phase: 0 });
    await server.answer({ editResult: { message: "Moved", changed: false, nextPhase: 1 } });
    expect(results).toEqual([{ message: "Moved", changed: false, nextPhase: 1 }]);
    expect(session.getSnapshot().notice).toEqual({ text: "Moved", blocked: true });
  });

  it("loadConfig drops the waiting items, still applies the answer in flight, then solves the new configuration", async () => {
    const { server, session } = makeSession();
    session.start();
    await server.answer();
    session.setOption("springs", "HH"); // in flight
    session.setOption("ptd", false); // waiting
    session.loadConfig({ rod: 90, foo: 1 });
    expect(session.getSnapshot().config).toEqual({ ...DEFAULTS, rod: 90 });
    await server.answer({ marker: "in flight" });
    expect(session.getSnapshot().sweep?.marker).toBe("in flight");
    expect(server.sent[2]).toEqual({ config: { ...DEFAULTS, rod: 90 } });
    await server.answer();
    expect(session.getSnapshot().config).toEqual({ ...DEFAULTS, rod: 90 });
  });

  it("paces the solves by the server's interval", async () => {
    const { server, session } = makeSession(400);
    session.start();
    await server.answer();
    session.setOption("springs", "HH");
    expect(server.sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(399);
    expect(server.sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(server.sent).toHaveLength(2);
  });

  it("a failure shows its text, keeps the last answer and is never retried by itself", async () => {
    const { server, session } = makeSession();
    session.start();
    await server.answer({ marker: "good" });
    session.setOption("springs", "HH");
    await server.fail(new Error("The fake server was told to fail this request."));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(server.sent).toHaveLength(2);
    const state = session.getSnapshot();
    expect(state.error).toBe("The fake server was told to fail this request.");
    expect(state.sweep?.marker).toBe("good");
    session.setOption("springs", "SS");
    await server.answer();
    expect(session.getSnapshot().error).toBeNull();
  });

  it.each([
    {
      name: "with nothing else to send, the controls return to the configuration last solved",
      edit: (session: MechanismSession) => session.setOption("ptd", false),
      shown: DEFAULTS,
    },
    {
      name: "with a later edit queued, the controls keep the user's values until it is answered",
      edit: (session: MechanismSession) => {
        session.setOption("ptd", false);
        session.setOption("springs", "HH");
      },
      shown: { ...DEFAULTS, ptd: false, springs: "HH" },
      after: { ...DEFAULTS, springs: "HH" },
    },
    {
      name: "with a drag step still to be swept, the controls keep the dragged value",
      edit: (session: MechanismSession) => session.setNumber("rod", 110),
      shown: { ...DEFAULTS, rod: 110 },
      after: { ...DEFAULTS, rod: 110 },
    },
  ])("a failed solve: $name", async ({ edit, shown, after }) => {
    const { server, session } = makeSession();
    session.start();
    await server.answer({ marker: "good" });
    edit(session);
    await server.fail(new Error("The fake server was told to fail this request."));
    const state = session.getSnapshot();
    expect(state.error).toBe("The fake server was told to fail this request.");
    expect(state.config).toEqual(shown);
    expect(state.sweep?.marker).toBe("good");
    await vi.advanceTimersByTimeAsync(150);
    if (after) {
      await server.answer();
      expect(session.getSnapshot().config).toEqual(after);
      expect(session.getSnapshot().error).toBeNull();
    }
    expect(server.pending).toHaveLength(0);
  });

  it("an answer without a configuration is a failure, not a new state", async () => {
    const { server, session } = makeSession();
    session.start();
    server.pending.shift()?.resolve("nonsense" as unknown as SolveResponse);
    await vi.advanceTimersByTimeAsync(0);
    expect(session.getSnapshot().error).toBe("The HVN server sent a solve answer this app can't read.");
  });

  it("after stop a late answer is dropped and nothing more is sent", async () => {
    const { server, session } = makeSession();
    session.start();
    session.setOption("springs", "HH");
    session.stop();
    await server.answer();
    expect(server.sent).toHaveLength(1);
    expect(session.getSnapshot().sweep).toBeNull();
  });
});

describe("restoring and interpolating", () => {
  it.each([
    ["a foreign record", { config: { rod: "long", foo: 1 }, travel: "x" }, { config: DEFAULTS, travel: 0 }],
    ["a good record", { config: { rod: 90, ptd: false }, travel: 4 }, { config: { ...DEFAULTS, rod: 90, ptd: false }, travel: 4 }],
    ["not an object", [1, 2], { config: DEFAULTS, travel: 0 }],
    ["an infinite number", { config: { rod: Infinity }, travel: Infinity }, { config: DEFAULTS, travel: 0 }],
  ])("%s", (_name, stored, expected) => {
    expect(restoreRecord(DEFAULTS, stored)).toEqual(expected);
  });

  const frames = [
    { travelDeg: 0, footKgf: 0, render: { arm: [1, 0, 0, 1, 0, 0], spring: true } },
    { travelDeg: 10, footKgf: 20, render: { arm: [0, 1, 1, 0, 10, 10], spring: false } },
  ];
  it.each([
    [-5, 0, true],
    [2.5, 5, true],
    [5, 10, false],
    [50, 20, false],
  ])("at %s degrees the force is %s", (travel, force, spring) => {
    const frame = interpolateFrame(frames, travel);
    expect(frame?.footKgf).toBe(force);
    expect((frame?.render as { spring: boolean }).spring).toBe(spring);
  });

  it("keeps the travel within the answer's limit", () => {
    const state = { config: DEFAULTS, sweep: { travel: { limitDeg: 8 }, frames }, single: null, manualTravel: 12, error: null, notice: null };
    expect(sessionView(state, null).travel).toBe(8);
    expect(sessionView({ ...state, manualTravel: -3 }, null).travel).toBe(0);
    expect(sessionView(state, 2).travel).toBe(2);
  });
});

describe("brake correction requests", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const brake = { BJ: 40, rod: 100, springs: "HS", ptd: true, tieRodFitted: true, preload: 50, endStop: 20, faceHeight: 200, spacerMm: 0, maxFoot: 80, faceTilt: 0, overallTilt: 0 };

  function requests() {
    const sent: unknown[] = [];
    const pending: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
    const client = {
      correction: (body: unknown) => {
        sent.push(body);
        return new Promise<never>((resolve, reject) => pending.push({ resolve: resolve as (v: unknown) => void, reject }));
      },
    };
    return { sent, pending, requests: new CorrectionRequests(client, null) };
  }

  it("asks once for two quick build changes, and not for maxFoot, faceTilt or overallTilt", async () => {
    const { sent, requests: r } = requests();
    r.configChanged(brake);
    await vi.advanceTimersByTimeAsync(250);
    expect(sent).toHaveLength(1);
    r.configChanged({ ...brake, maxFoot: 100, faceTilt: 3, overallTilt: 2 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent).toHaveLength(1);
    r.configChanged({ ...brake, rod: 101 });
    await vi.advanceTimersByTimeAsync(100);
    r.configChanged({ ...brake, rod: 102 });
    await vi.advanceTimersByTimeAsync(250);
    expect(sent).toEqual([{ config: brake }, { config: { ...brake, rod: 102 } }]);
  });

  it("keeps only the newest outcome and never retries a failure by itself", async () => {
    const { sent, pending, requests: r } = requests();
    r.configChanged(brake);
    await vi.advanceTimersByTimeAsync(250);
    r.configChanged({ ...brake, rod: 90 });
    await vi.advanceTimersByTimeAsync(250);
    pending[1]?.reject(new Error("Bad tie-rod"));
    pending[0]?.reject(new Error("older"));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(r.getSnapshot()).toEqual({ correction: null, error: "Bad tie-rod", calculating: false });
    expect(sent).toHaveLength(2);
  });
});
