import { describe, expect, it } from "vitest";
import {
  brakeSetupOf,
  brakeZeroOf,
  isBrakeCorrection,
  moveOlderBrakeZero,
  normalizeUid,
  readBrakeSetups,
  readJson,
  readLinearizationSources,
  readProfileSetups,
  readSavedPlots,
  readSessionCorrection,
  readStandardCorrection,
  readValidMap,
  RESET_KEYS,
  resetAppData,
  storeBrakeZero,
  writeJson,
} from "@/features/brake";
import type { KeyStore } from "@/lib/key-store";

const UID = "303132333435363738393A3B";

function storeOf(data: Record<string, string> = {}) {
  const map = new Map(Object.entries(data));
  const store = {
    throwing: false,
    getItem: (k: string) => {
      if (store.throwing) throw new Error("SecurityError");
      return map.get(k) ?? null;
    },
    setItem: (k: string, v: string) => {
      if (store.throwing) throw new Error("QuotaExceededError");
      map.set(k, v);
    },
    removeItem: (k: string) => {
      if (store.throwing) throw new Error("SecurityError");
      map.delete(k);
    },
    keys: () => [...map.keys()].sort(),
    raw: (k: string) => map.get(k),
  };
  return store;
}

const config = () => ({
  BJ: 40, rod: 120, faceHeight: 180, faceTilt: 2, overallTilt: 0, preload: 30, maxFoot: 80, endStop: 18,
  springs: "HS", ptd: true, tieRodFitted: true, spacerMm: 4,
});

const correction = () => ({
  modelVersion: "m-7",
  tableId: "1a2b",
  config: config(),
  loadCellKgf: { start: 0, step: 2.5 },
  footKgf: [0, 3.1, 6.4, 9.9],
  reach: { loadCellMaxKgf: 100, footMaxKgf: 140 },
  suggestedRange: { zeroFootKgf: 1, fullFootKgf: 80 },
  rest: { loadCellKgf: 0.4, footKgf: 0.2 },
});

const setupEntry = () => ({ config: config(), correction: correction(), taredAtRest: true, savedAt: "2026-02-01T10:00:00Z" });

describe("reading stored JSON", () => {
  it.each([
    ["missing", {}, null],
    ["empty", { k: "" }, null],
    ["not JSON", { k: "{oops" }, null],
    ["JSON", { k: '{"a":1}' }, { a: 1 }],
  ])("%s", (_name, data, expected) => {
    expect(readJson(storeOf(data), "k")).toEqual(expected);
  });

  it("reads null when storage throws, and ignores a refused write", () => {
    const store = storeOf({ k: "1" });
    store.throwing = true;
    expect(readJson(store, "k")).toBeNull();
    expect(() => writeJson(store, "k", 2)).not.toThrow();
  });

  it.each([
    ["a list", "[1,2]"],
    ["a number", "5"],
    ["null", "null"],
  ])("a map stored as %s reads as {}", (_name, raw) => {
    expect(readValidMap(storeOf({ k: raw }), "k", () => true)).toEqual({});
  });

  it("keeps a stored __proto__ key as a plain entry", () => {
    const map = readValidMap(storeOf({ k: '{"__proto__":{"polluted":1},"A":2}' }), "k", () => true);
    expect(Object.getPrototypeOf(map)).toBe(Object.prototype);
    expect(Object.keys(map)).toEqual(["__proto__", "A"]);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });
});

describe("brake zeros", () => {
  it("drops the entries that are not valid brake zeros", () => {
    const store = storeOf({ hvn_brake_zero_by_pedal: JSON.stringify({ A: 0, B: 16_777_216, C: 8_800_000, D: 1.5, E: "7" }) });
    expect(brakeZeroOf(store, "A")).toBeNull();
    expect(brakeZeroOf(store, "B")).toBeNull();
    expect(brakeZeroOf(store, "C")).toBe(8_800_000);
    expect(brakeZeroOf(store, "D")).toBeNull();
    expect(brakeZeroOf(store, "E")).toBeNull();
  });

  it.each(['"text"', "[8800000]", "{oops"])("a map stored as %s reads as empty", (raw) => {
    expect(brakeZeroOf(storeOf({ hvn_brake_zero_by_pedal: raw }), UID)).toBeNull();
  });

  it("finds a UID written with colons and lower case", () => {
    const store = storeOf();
    storeBrakeZero(store, UID, 8_793_125);
    expect(brakeZeroOf(store, "30:31:32:33:34:35:36:37:38:39:3a:3b")).toBe(8_793_125);
    expect(normalizeUid("30:31:32:33:34:35:36:37:38:39:3a:3b")).toBe(UID);
  });

  it.each([0, 16_777_216, -5, 2.5, NaN])("stores no invalid value %s", (value) => {
    const store = storeOf();
    storeBrakeZero(store, UID, value);
    expect(store.raw("hvn_brake_zero_by_pedal")).toBeUndefined();
  });

  it("cleans the map when it stores, keeping the other pedals", () => {
    const store = storeOf({ hvn_brake_zero_by_pedal: JSON.stringify({ OTHER: 5, BAD: -1 }) });
    storeBrakeZero(store, UID, 7);
    expect(JSON.parse(store.raw("hvn_brake_zero_by_pedal") ?? "")).toEqual({ OTHER: 5, [UID]: 7 });
  });

  it("moves the older single zero to the first pedal without one", () => {
    const store = storeOf({ hvn_brake_zero: "8800000" });
    expect(moveOlderBrakeZero(store, UID)).toBe(8_800_000);
    expect(store.raw("hvn_brake_zero")).toBeUndefined();
    expect(brakeZeroOf(store, UID)).toBe(8_800_000);
    expect(moveOlderBrakeZero(store, "AAAA")).toBeNull();
    expect(brakeZeroOf(store, "AAAA")).toBeNull();
  });

  it.each([
    ["not a number", { hvn_brake_zero: "abc" }],
    ["out of range", { hvn_brake_zero: "0" }],
    ["empty", { hvn_brake_zero: "" }],
    ["the pedal has its own", { hvn_brake_zero: "8800000", hvn_brake_zero_by_pedal: JSON.stringify({ [UID]: 5 }) }],
  ])("removes an older zero that is %s and moves nothing", (_name, data) => {
    const store = storeOf(data);
    const before = brakeZeroOf(store, UID);
    expect(moveOlderBrakeZero(store, UID)).toBeNull();
    expect(store.raw("hvn_brake_zero")).toBeUndefined();
    expect(brakeZeroOf(store, UID)).toBe(before);
  });

  it("moves nothing when storage throws", () => {
    const store = storeOf({ hvn_brake_zero: "8800000" });
    store.throwing = true;
    expect(moveOlderBrakeZero(store, UID)).toBeNull();
  });
});

describe("brake setups", () => {
  it("keeps the valid pedals' entries and drops a damaged one", () => {
    const bad = setupEntry();
    bad.correction.footKgf = [0, 3, 3, 4];
    const store = storeOf({ hvnBrakeSetupByPedal: JSON.stringify({ [UID]: setupEntry(), OTHER: bad }) });
    expect(Object.keys(readBrakeSetups(store))).toEqual([UID]);
    expect(brakeSetupOf(store, UID.toLowerCase())).toEqual(setupEntry());
  });

  it("reads a setup written before spacers existed with no spacers", () => {
    const old = setupEntry() as Record<string, unknown> & { config: Record<string, unknown>; correction: { config: Record<string, unknown> } };
    delete old.config.spacerMm;
    delete old.correction.config.spacerMm;
    const store = storeOf({ hvnBrakeSetupByPedal: JSON.stringify({ [UID]: old }) });
    const read = brakeSetupOf(store, UID) as typeof old;
    expect(read.config.spacerMm).toBe(0);
    expect(read.correction.config.spacerMm).toBe(0);
  });

  const broken: [string, (e: ReturnType<typeof setupEntry>) => void][] = [
    ["negative spacers", (e) => (e.config.spacerMm = -1)],
    ["a text for a number", (e) => ((e.config as Record<string, unknown>).BJ = "40")],
    ["a missing boolean", (e) => delete (e.config as Partial<ReturnType<typeof config>>).ptd],
    ["a step of 0", (e) => (e.correction.loadCellKgf.step = 0)],
    ["one foot force", (e) => (e.correction.footKgf = [1])],
    ["a falling foot force", (e) => (e.correction.footKgf = [0, 2, 1])],
    ["an infinite rest force", (e) => (e.correction.rest.footKgf = Infinity)],
    ["no tareAtRest flag", (e) => delete (e as Partial<ReturnType<typeof setupEntry>>).taredAtRest],
    ["a numeric savedAt", (e) => ((e as Record<string, unknown>).savedAt = 5)],
  ];
  it.each(broken)("drops an entry with %s", (_name, damage) => {
    const entry = setupEntry();
    damage(entry);
    expect(readBrakeSetups(storeOf({ hvnBrakeSetupByPedal: JSON.stringify({ [UID]: entry }) }))).toEqual({});
  });

  it("reads the standard correction only when valid", () => {
    expect(readStandardCorrection(storeOf({ hvnStandardBrakeCorrection: JSON.stringify(correction()) }))).toEqual(correction());
    expect(readStandardCorrection(storeOf({ hvnStandardBrakeCorrection: '{"modelVersion":"m"}' }))).toBeNull();
    expect(isBrakeCorrection({ ...correction(), config: { ...config(), spacerMm: "x" } })).toBe(true);
  });

  it("reads the sources of foot-force tables", () => {
    const store = storeOf({
      hvnBrakeLinearizationSources: JSON.stringify({
        "1a2b": { config: config(), modelVersion: "m-7", savedAt: "2026-01-01" },
        ffff: { config: config(), savedAt: "2026-01-01" },
      }),
    });
    expect(Object.keys(readLinearizationSources(store))).toEqual(["1a2b"]);
  });

  it("reads profile setups only when every profile entry is valid", () => {
    const good = {
      previous: setupEntry(),
      profiles: {
        "1": { setup: setupEntry() },
        "3": { setup: setupEntry(), update: { before: null, after: { offset: 1, scale: 2 } } },
      },
    };
    const bad = { previous: setupEntry(), profiles: { "1": { setup: setupEntry(), update: { before: null, after: { offset: 1 } } } } };
    const store = storeOf({ hvnBrakeProfileSetupsByPedal: JSON.stringify({ [UID]: good, OTHER: bad }) });
    expect(Object.keys(readProfileSetups(store))).toEqual([UID]);
  });

  it("reads the session-stored correction", () => {
    expect(readSessionCorrection({ table: correction(), taredAtRest: true })).toEqual({ table: correction(), taredAtRest: true });
    expect(readSessionCorrection({ table: { tableId: "x" }, taredAtRest: "yes" })).toEqual({ table: null, taredAtRest: false });
    expect(readSessionCorrection("garbage")).toEqual({ table: null, taredAtRest: false });
  });
});

describe("saved plots", () => {
  const plot = { name: "Plot 1", color: "#f00", points: [{ x: 1, yKg: 2 }], visible: true, countsPerKg: 10_523 };

  it.each<[string, unknown, (object | null)[]]>([
    ["not a list", { a: 1 }, [null, null, null]],
    ["shorter", [plot], [plot, null, null]],
    ["longer", [plot, plot, plot, plot], [plot, plot, plot]],
    ["damaged entries", [{ ...plot, countsPerKg: 0 }, { ...plot, points: [{ x: "1", yKg: 2 }] }, { ...plot, countsPerKg: undefined }], [null, null, { ...plot, countsPerKg: undefined }]],
  ])("%s", (_name, stored, expected) => {
    expect(readSavedPlots(stored, 3)).toEqual(expected);
  });
});

describe("resetting the app data", () => {
  it("removes exactly the brake setups and the Mechanical Setup state", () => {
    const kept = ["hvn_brake_zero_by_pedal", "hvn_brake_zero", "hvn_saved_plots", "hvn_theme", "hvn_error_logs", "telemetry_autoconnect",
      "hvnBetaBrakePreset1", "hvnBetaClutchPreset2", "hvnBetaThrottlePreset3", "hvnBetaLivePreview"];
    const removed = [
      "hvnBrakeSetupByPedal", "hvnStandardBrakeCorrection", "hvnBrakeLinearizationSources", "hvnBetaBrakeCorrection",
      "hvnBrakeProfileSetupsByPedal",
      "hvnBetaSession.throttle", "hvnBetaSession.throttle.reference", "hvnBetaSession.throttle.referenceRadius",
      "hvnBetaSession.brake", "hvnBetaSession.brake.reference", "hvnBetaSession.brake.referenceRadius",
      "hvnBetaSession.clutch", "hvnBetaSession.clutch.reference", "hvnBetaSession.clutch.referenceRadius",
    ];
    expect([...RESET_KEYS].sort()).toEqual([...removed].sort());
    const store = storeOf(Object.fromEntries([...kept, ...removed].map((k) => [k, "1"])));
    const session = { cleared: false, clear() { this.cleared = true; } };
    resetAppData(store, session);
    expect(store.keys()).toEqual([...kept].sort());
    expect(session.cleared).toBe(true);
  });

  it("goes on past keys that cannot be removed and a session storage that refuses", () => {
    const store = storeOf({ hvnStandardBrakeCorrection: "1", "hvnBetaSession.clutch": "1" });
    let calls = 0;
    const picky: KeyStore = {
      ...store,
      removeItem: (k: string) => {
        calls++;
        if (k === "hvnBrakeSetupByPedal") throw new Error("refused");
        store.removeItem(k);
      },
    };
    expect(() => resetAppData(picky, { clear: () => { throw new Error("refused"); } })).not.toThrow();
    expect(calls).toBe(RESET_KEYS.length);
    expect(store.keys()).toEqual([]);
  });
});
