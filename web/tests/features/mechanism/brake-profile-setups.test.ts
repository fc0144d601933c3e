import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BRAKE_PROFILE_SETUPS_KEY, COUNTS_PER_KG, type BrakeCorrection, type BrakeSetupEntry } from "@/features/brake";
import {
  afterRebuild,
  builtSetupOf,
  convertPoints,
  copiedMaxFoot,
  keepFeel,
  LIMITED_NOTE,
  liveBrakeTravel,
  otherSlotsNotCurrent,
  pointsInFoot,
  readProfileSetupsOf,
  RECORDED_STANDARD_NOTE,
  RecentLoad,
  recordRebuild,
  restMetrics,
  settlePending,
  slotStatus,
  stopReminding,
  withPendingUpdate,
  writeProfileSetupsOf,
  type Points,
  type ProfileSetups,
} from "@/features/mechanism";

const ZERO = 1_000_000;
const BASE = { BJ: 40, rod: 100, faceHeight: 200, faceTilt: 0, overallTilt: 0, maxFoot: 80, endStop: 20, ptd: true, tieRodFitted: true, spacerMm: 0 };

/** Foot force = 2 + load: the old build. */
const OLD_CORRECTION: BrakeCorrection = {
  modelVersion: "m1",
  tableId: "old",
  config: { ...BASE, springs: "HS", preload: 50 },
  loadCellKgf: { start: 0, step: 10 },
  footKgf: [2, 12, 22, 32, 42],
  reach: { loadCellMaxKgf: 40, footMaxKgf: 42 },
  suggestedRange: { zeroFootKgf: 3, fullFootKgf: 40 },
  rest: { loadCellKgf: 2, footKgf: 4 },
};
/** Foot force = 2 + load / 2: the new build, which tops out at 22 kgf. */
const NEW_CORRECTION: BrakeCorrection = {
  ...OLD_CORRECTION,
  tableId: "new",
  config: { ...BASE, springs: "HH", preload: 80 },
  footKgf: [2, 7, 12, 17, 22],
  reach: { loadCellMaxKgf: 40, footMaxKgf: 22 },
  rest: { loadCellKgf: 4, footKgf: 4 },
};
const entry = (correction: BrakeCorrection, savedAt = "2026-12-01T00:00:00.000Z"): BrakeSetupEntry => ({
  config: correction.config,
  correction,
  taredAtRest: false,
  savedAt,
});
const OLD = entry(OLD_CORRECTION);
const NEW = entry(NEW_CORRECTION);
/** The points of a profile from `zeroKg` to `fullKg` on the sensor. */
const pointsOf = (zeroKg: number, fullKg: number): Points => {
  const offset = ZERO + Math.round(zeroKg * COUNTS_PER_KG);
  return { offset, scale: ZERO + Math.round(fullKg * COUNTS_PER_KG) - offset };
};

describe("profile setups: status of a slot", () => {
  const record: ProfileSetups = {
    previous: OLD,
    profiles: {
      "2": { setup: NEW },
      "3": { setup: OLD, update: { before: pointsOf(6, 20), after: pointsOf(12, 40) } },
      "4": { setup: OLD, update: { before: null, after: pointsOf(12, 40), setup: OLD } },
      "5": { setup: OLD, update: { before: null, after: pointsOf(12, 40), setup: NEW } },
    },
  };
  it.each([
    ["a slot without an entry has the previous build", 1, "old"],
    ["a slot's own build", 2, "current"],
    ["a pending update without a build", 3, "unsaved"],
    ["a pending update for another build", 4, "old"],
    ["a pending update for this build", 5, "unsaved"],
  ])("%s", (_name, slot, status) => {
    expect(slotStatus(record, slot, NEW, NEW)).toBe(status);
  });

  it("without a record every slot has the built setup", () => {
    expect(slotStatus(null, 7, NEW, NEW)).toBe("current");
    expect(slotStatus(null, 7, NEW, OLD)).toBe("old");
    expect(otherSlotsNotCurrent(record, 1, NEW)).toBe(8);
    expect(otherSlotsNotCurrent({ previous: NEW, profiles: { "1": { setup: OLD } } }, 1, NEW)).toBe(0);
  });

  it("the standard setup stands in for a brake this computer does not know", () => {
    expect(builtSetupOf(OLD, NEW_CORRECTION)).toBe(OLD);
    expect(builtSetupOf(null, NEW_CORRECTION)).toEqual({ config: NEW_CORRECTION.config, correction: NEW_CORRECTION, taredAtRest: false, savedAt: "" });
    expect(builtSetupOf(null, null)).toBeNull();
  });
});

describe("profile setups: converting a profile's points to another build", () => {
  it("keeps the foot force of both points", () => {
    // 6 kg and 20 kg on the sensor are 8 and 22 kgf; the new build needs 12 and 40 kg for them.
    const converted = convertPoints(pointsOf(6, 20), OLD, NEW, ZERO);
    expect(converted).toEqual({ points: pointsOf(12, 40), limited: false });
    const foot = pointsInFoot(pointsOf(12, 40), NEW, ZERO);
    expect(foot.zero).toBeCloseTo(8, 9);
    expect(foot.full).toBeCloseTo(22, 9);
  });

  it("a point below the rest force keeps its distance below it and is not limited", () => {
    // 1 kg is 1 kg below the old rest of 2 kg: 3 kg under the new rest of 4 kg.
    const converted = convertPoints(pointsOf(1, 10), OLD, NEW, ZERO);
    expect(converted).toEqual({ points: pointsOf(3, 20), limited: false });
  });

  it("a point beyond the new build's reach moves to it and is reported", () => {
    expect(convertPoints(pointsOf(6, 30), OLD, NEW, ZERO)).toEqual({ points: pointsOf(12, 40), limited: true });
  });

  it("points that collapse into one are no range", () => {
    expect(convertPoints(pointsOf(35, 40), OLD, NEW, ZERO)).toBeNull();
  });

  it("a zero taken at rest counts the rest force in on both sides", () => {
    const tared = { ...OLD, taredAtRest: true };
    // 4 kg above a zero taken at rest is 6 kg of load: 8 kgf.
    const converted = convertPoints(pointsOf(4, 18), tared, { ...NEW, taredAtRest: true }, ZERO);
    // 8 and 22 kgf need 12 and 40 kg of load, 8 and 36 kg above the new rest.
    expect(converted).toEqual({ points: pointsOf(8, 36), limited: false });
  });
});

describe("profile setups: keeping a profile's feel", () => {
  const base = {
    slot: 1,
    dirty: false,
    brakeZeroMeasured: true,
    brakeZero: ZERO,
    target: NEW,
    built: NEW,
    noteName: "profile 1 (Wet)",
    label: "Wet",
  };
  const record: ProfileSetups = { previous: OLD, profiles: {} };

  it("converts an old profile and leaves a pending update", () => {
    const outcome = keepFeel({ ...base, record, points: pointsOf(6, 20) });
    expect(outcome).toEqual({
      kind: "converted",
      points: pointsOf(12, 40),
      note: null,
      record: { previous: OLD, profiles: { "1": { setup: OLD, update: { before: pointsOf(6, 20), after: pointsOf(12, 40) } } } },
    });
  });

  it("says when a point was limited, and when no range is left", () => {
    const limited = keepFeel({ ...base, record, points: pointsOf(6, 30) });
    expect(limited.kind === "converted" && limited.note).toEqual({ text: LIMITED_NOTE, problem: false });
    expect(keepFeel({ ...base, record, points: pointsOf(35, 40) })).toEqual({
      kind: "failed",
      note: {
        text: "Couldn't convert profile 1 (Wet): its points don't make a valid range for this setup. Set them with Send to Wet.",
        problem: true,
      },
    });
  });

  it.each([
    ["unapplied edits", { dirty: true }],
    ["no brake zero", { brakeZeroMeasured: false }],
    ["no points", { points: null }],
    ["a slot already current", { record: { previous: NEW, profiles: {} } }],
  ])("does nothing with %s", (_name, change) => {
    expect(keepFeel({ ...base, record, points: pointsOf(6, 20), ...change })).toEqual({ kind: "skipped" });
  });

  it("after applying the profile it counts as current; after reverting it stays old", () => {
    const outcome = keepFeel({ ...base, record, points: pointsOf(6, 20) });
    if (outcome.kind !== "converted") throw new Error("not converted");
    // Still unapplied: nothing settles.
    expect(settlePending(outcome.record, 1, outcome.points, true, NEW)).toBe(outcome.record);
    const applied = settlePending(outcome.record, 1, outcome.points, false, NEW);
    expect(applied?.profiles["1"]).toEqual({ setup: NEW });
    expect(slotStatus(applied, 1, NEW, NEW)).toBe("current");
    const reverted = settlePending(outcome.record, 1, pointsOf(6, 20), false, NEW);
    expect(reverted?.profiles["1"]).toEqual({ setup: OLD });
    expect(slotStatus(reverted, 1, NEW, NEW)).toBe("old");
  });
});

describe("profile setups: settling pending updates", () => {
  const before = pointsOf(6, 20);
  const after = pointsOf(12, 40);
  const withUpdate = (update: ProfileSetups["profiles"][string]["update"]): ProfileSetups => ({
    previous: OLD,
    profiles: { "1": { setup: OLD, update } },
  });
  it.each([
    ["applied as sent", { before, after }, after, NEW],
    ["applied after a further change", { before, after }, pointsOf(7, 30), NEW],
    ["reverted", { before, after }, before, OLD],
    ["sent over unapplied edits, then changed again", { before: null, after }, pointsOf(7, 30), OLD],
    ["applied with a build of its own", { before, after, setup: OLD }, after, OLD],
  ])("%s", (_name, update, points, setup) => {
    const next = settlePending(withUpdate(update), 1, points, false, NEW);
    expect(next?.profiles["1"]).toEqual({ setup });
  });

  it("a record whose ten slots are all current is dropped, and the pedal's entry with it", () => {
    const profiles = Object.fromEntries(Array.from({ length: 10 }, (_, i) => [String(i + 1), { setup: NEW }]));
    const record: ProfileSetups = { previous: OLD, profiles: { ...profiles, "1": { setup: OLD, update: { before, after } } } };
    expect(settlePending(record, 1, after, false, NEW)).toBeNull();
    expect(settlePending({ previous: NEW, profiles: {} }, 4, null, false, NEW)).toBeNull();

    const uid = "30:31:32:33:34:35:36:37:38:39:3a:3b";
    localStorage.setItem(BRAKE_PROFILE_SETUPS_KEY, JSON.stringify({ OTHER: { previous: OLD, profiles: {} } }));
    writeProfileSetupsOf(localStorage, uid, record);
    expect(readProfileSetupsOf(localStorage, "303132333435363738393A3B")).toEqual(record);
    writeProfileSetupsOf(localStorage, uid, null);
    expect(Object.keys(JSON.parse(localStorage.getItem(BRAKE_PROFILE_SETUPS_KEY) ?? "{}"))).toEqual(["OTHER"]);
  });

  it("a damaged stored record reads as none", () => {
    localStorage.setItem(BRAKE_PROFILE_SETUPS_KEY, JSON.stringify({ ABC: { previous: OLD, profiles: { "1": { setup: { config: {} } } } } }));
    expect(readProfileSetupsOf(localStorage, "abc")).toBeNull();
  });
});

describe("profile setups: recording how the brake is built", () => {
  const input = { slot: 1, points: pointsOf(6, 20), dirty: false, brakeZeroMeasured: true, brakeZero: ZERO, noteName: "profile 1", label: "Profile 1", entry: NEW };

  it("without a remembered build the profiles keep their points and nothing is recorded", () => {
    expect(recordRebuild({ ...input, record: null, remembered: null })).toEqual({ note: { text: RECORDED_STANDARD_NOTE, problem: false } });
  });

  it("with one the old build becomes the profiles' build and the loaded profile keeps its feel", () => {
    expect(recordRebuild({ ...input, record: null, remembered: OLD })).toEqual({
      record: { previous: OLD, profiles: { "1": { setup: OLD, update: { before: pointsOf(6, 20), after: pointsOf(12, 40) } } } },
      points: pointsOf(12, 40),
      note: null,
    });
    // A profile with unapplied edits is left alone, but the record still moves on.
    expect(recordRebuild({ ...input, dirty: true, record: null, remembered: OLD })).toEqual({ record: { previous: OLD, profiles: {} }, note: null });
  });

  it("marks the pending updates made for the old build as such", () => {
    const record: ProfileSetups = {
      previous: OLD,
      profiles: { "3": { setup: OLD, update: { before: null, after: pointsOf(7, 21) } }, "4": { setup: OLD, update: { before: null, after: pointsOf(7, 21), setup: NEW } } },
    };
    const next = afterRebuild(record, OLD);
    expect(next.profiles["3"]?.update?.setup).toBe(OLD);
    expect(next.profiles["4"]?.update?.setup).toBe(NEW);
    expect(afterRebuild(null, OLD)).toEqual({ previous: OLD, profiles: {} });
  });

  it("a pending update keeps the slot's build; stop reminding keeps only the loaded slot", () => {
    const record: ProfileSetups = { previous: OLD, profiles: { "2": { setup: OLD } } };
    expect(withPendingUpdate(record, 5, { before: null, after: pointsOf(7, 21) }, NEW).profiles["5"]).toEqual({
      setup: OLD,
      update: { before: null, after: pointsOf(7, 21) },
    });
    expect(stopReminding(record, 2, NEW)).toEqual({ previous: NEW, profiles: { "2": { setup: OLD } } });
    expect(stopReminding(record, 4, NEW)).toEqual({ previous: NEW, profiles: { "4": { setup: OLD } } });
    expect(otherSlotsNotCurrent(stopReminding(record, 4, NEW), 4, NEW)).toBe(0);
  });
});

describe("copying a profile's 100 % point onto the page", () => {
  it.each([
    [230, 199, "Wet reaches 100 % at 230 kgf, outside Foot force range's 5-199 kgf: set to 199."],
    [199.6, 199, "Wet reaches 100 % at 199.6 kgf, outside Foot force range's 5-199 kgf: set to 199."],
    [3.04, 5, "Wet reaches 100 % at 3 kgf, outside Foot force range's 5-199 kgf: set to 5."],
    [199.4, 199, null],
    [80.25, 80, null],
    [4.6, 5, null],
  ])("%s kgf", (full, maxFoot, note) => {
    expect(copiedMaxFoot(full, "Wet")).toEqual({ maxFoot, note });
  });
});

describe("the brake at rest", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("the recent load is the mean of the last 500 ms, or the newest value when none is that young", () => {
    const recent = new RecentLoad();
    expect(recent.mean()).toBeNull();
    recent.add(1);
    vi.advanceTimersByTime(100);
    recent.add(1); // unchanged: not a new sample
    vi.advanceTimersByTime(100);
    recent.add(3);
    expect(recent.mean()).toBe(2);
    vi.advanceTimersByTime(300); // the 1 is 500 ms old now
    expect(recent.mean()).toBe(3);
    vi.advanceTimersByTime(1000);
    expect(recent.mean()).toBe(3);
    recent.add(3);
    recent.add(Number.NaN);
    vi.advanceTimersByTime(10);
    recent.add(5);
    expect(recent.mean()).toBe(5);
    recent.add(4);
    expect(recent.mean()).toBe(4.5);
    recent.clear();
    expect(recent.mean()).toBeNull();
  });

  const correction = { ...OLD_CORRECTION, config: { ...OLD_CORRECTION.config, preload: 100 } };
  const config = { ...correction.config, maxFoot: 120, faceTilt: 4 };
  it.each([
    ["60 % of the rest load", 1.2, { springN: 60, footKgf: 2.4, status: "40 N under your setup for preload" }],
    ["97 % of it", 1.94, { springN: 97, footKgf: 3.88, status: undefined }],
    ["exactly at rest", 2, { springN: 100, footKgf: 4, status: undefined }],
    ["below the zero", -0.3, { springN: 0, footKgf: 0, status: "100 N under your setup for preload" }],
    ["pressed beyond rest", 2.01, null],
    ["before any reading", null, null],
  ])("%s", (_name, load, expected) => {
    const metrics = restMetrics(load, correction, config);
    if (expected === null) return expect(metrics).toBeNull();
    expect(metrics?.springN).toBe(expected.springN);
    expect(metrics?.footKgf).toBeCloseTo(expected.footKgf, 9);
    expect(metrics?.status).toBe(expected.status);
  });

  it("needs the correction of the same build and a rest load to measure against", () => {
    expect(restMetrics(1, correction, { ...config, rod: 101 })).toBeNull();
    expect(restMetrics(0, { ...correction, rest: { loadCellKgf: 0, footKgf: 2 } }, config)).toBeNull();
    expect(restMetrics(1, null, config)).toBeNull();
    expect(restMetrics(1, correction, { ...config, preload: "x" })).toBeNull();
  });
});

describe("the live brake's travel", () => {
  const sweep = { frames: [{ travelDeg: 0, footKgf: 4 }, { travelDeg: 10, footKgf: 14 }, { travelDeg: 20, footKgf: 44 }] };
  const page = { ...OLD_CORRECTION.config, maxFoot: 120, faceTilt: 4 };
  it("follows the foot force under a correction of the build on the page", () => {
    expect(liveBrakeTravel(OLD_CORRECTION, 9, page, sweep)).toBe(5);
    expect(liveBrakeTravel(OLD_CORRECTION, 29, page, sweep)).toBe(15);
    // Named without spacers by the server, it is still this build.
    const unnamed: Record<string, unknown> = { ...OLD_CORRECTION.config };
    delete unnamed.spacerMm;
    expect(liveBrakeTravel({ ...OLD_CORRECTION, config: unnamed as BrakeCorrection["config"] }, 9, page, sweep)).toBe(5);
  });

  it.each([
    ["the correction of another build, kept while the new one is calculated", NEW_CORRECTION, 9, page, sweep],
    ["a correction before the spacers fitted on the page", OLD_CORRECTION, 9, { ...page, spacerMm: 5 }, sweep],
    ["no correction", null, 9, page, sweep],
    ["no foot force", OLD_CORRECTION, null, page, sweep],
    ["no sweep yet", OLD_CORRECTION, 9, page, null],
  ])("stays put with %s", (_name, correction, foot, config, given) => {
    expect(liveBrakeTravel(correction, foot, config, given)).toBeNull();
  });
});
