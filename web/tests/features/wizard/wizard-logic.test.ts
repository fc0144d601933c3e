import { describe, expect, it } from "vitest";
import {
  baseFromCapture,
  brakeCalibration,
  canStart,
  customNameToWarnAbout,
  followPeak,
  peakStart,
  PresenceTracker,
  travelCalibration,
  travelPercent,
  wizardSkipped,
} from "@/features/wizard";

const all = (v: boolean) => ({ ch1: v, ch2: v, ch3: v });

describe("presence of the channels", () => {
  it("counts a channel valid at the start at once, a later one after a second of valid readings", () => {
    const p = new PresenceTracker({ ch1: false, ch2: true, ch3: true }, true);
    expect(p.snapshot()).toEqual({ ch1: false, ch2: true, ch3: true });
    expect(canStart(p.snapshot())).toBe(true);
    p.update(all(true), true, 0);
    expect(p.present("ch1")).toBe(false);
    expect(p.nextChangeIn(400)).toBe(600);
    p.update(all(true), true, 999);
    expect(p.present("ch1")).toBe(false);
    expect(p.update(all(true), true, 1000)).toBe(true);
    expect(p.present("ch1")).toBe(true);
    expect(p.nextChangeIn(1000)).toBeNull();
  });

  it("makes a channel absent at once on an invalid reading, and restarts its wait", () => {
    const p = new PresenceTracker(all(true), true);
    p.update({ ch1: true, ch2: false, ch3: true }, true, 10);
    expect(p.snapshot()).toEqual({ ch1: true, ch2: false, ch3: true });
    expect(canStart(p.snapshot())).toBe(false);
    p.update(all(true), true, 20);
    p.update({ ch1: true, ch2: false, ch3: true }, true, 500);
    p.update(all(true), true, 600);
    p.update(all(true), true, 1500);
    expect(p.present("ch2")).toBe(false);
    p.update(all(true), true, 1600);
    expect(p.present("ch2")).toBe(true);
  });

  it("opened before the pedal connects, links with the first readings after it connects and counts the valid channels at once", () => {
    const p = new PresenceTracker(all(true), false);
    expect([p.linking, p.snapshot()]).toEqual([true, all(false)]);
    // Still connecting, then connected with the readings from before: nothing is known yet.
    expect(p.update(all(true), false, 100, true)).toBe(false);
    expect(p.update(all(true), true, 200, false)).toBe(false);
    expect([p.linking, p.snapshot()]).toEqual([true, all(false)]);
    // The first readings after it connected.
    expect(p.update({ ch1: false, ch2: true, ch3: true }, true, 300, true)).toBe(true);
    expect([p.linking, p.snapshot()]).toEqual([false, { ch1: false, ch2: true, ch3: true }]);
    expect(canStart(p.snapshot())).toBe(true);
    // From then on the rules hold unchanged: a channel that turns valid waits, an invalid one is absent at once.
    p.update(all(true), true, 400);
    expect(p.present("ch1")).toBe(false);
    p.update(all(true), true, 1400);
    expect(p.present("ch1")).toBe(true);
    p.update({ ch1: true, ch2: false, ch3: true }, true, 1500);
    expect(p.present("ch2")).toBe(false);
    // A pedal lost and found again is not a first sight: its channels wait.
    p.update(all(true), false, 1600);
    p.update(all(true), true, 1700);
    expect([p.linking, p.snapshot()]).toEqual([false, all(false)]);
  });

  it("links only with readings the pedal sent while connected, however often the link fails first", () => {
    const p = new PresenceTracker(all(false), false);
    p.update(all(true), true, 100, false);
    p.update(all(true), false, 200, true);
    expect(p.linking).toBe(true);
    p.update(all(true), true, 300, true);
    expect([p.linking, p.snapshot()]).toEqual([false, all(true)]);
  });

  it("counts every channel absent while the pedal isn't connected", () => {
    const p = new PresenceTracker(all(true), false);
    expect(p.snapshot()).toEqual(all(false));
    const q = new PresenceTracker(all(true), true);
    q.update(all(true), false, 5);
    expect(q.snapshot()).toEqual(all(false));
  });
});

describe("peaks and travel", () => {
  it.each<[string, number, number, boolean, number]>([
    ["a higher valid reading raises it", 100, 200, true, 200],
    ["a lower one leaves it", 300, 200, true, 300],
    ["a drop-out never becomes the peak", 300, 16_777_215, false, 300],
  ])("%s", (_name, peak, reading, valid, want) => {
    expect(followPeak(peak, reading, valid)).toBe(want);
  });

  it("starts the peak 200,000 counts above the live reading", () => {
    expect(peakStart(1_000_000)).toBe(1_200_000);
  });

  it.each<[number, number, number, number]>([
    [1_500_000, 1_000_000, 2_000_000, 50],
    [900_000, 1_000_000, 2_000_000, 0],
    [2_500_000, 1_000_000, 2_000_000, 100],
    [1_500_000, 1_000_000, 1_000_000, 0],
    [1_500_000, 1_000_000, 900_000, 0],
  ])("live %d, base %d, peak %d: %d %%", (live, base, peak, percent) => {
    expect(travelPercent(live, base, peak)).toBe(percent);
  });
});

describe("results", () => {
  it.each<[string, number, number, boolean, { offset: number; scale: number }]>([
    ["deadzones on", 1_000_000, 3_000_000, true, { offset: 1_050_000, scale: 1_900_000 }],
    ["deadzones off", 1_000_000, 3_000_000, false, { offset: 1_000_000, scale: 2_000_000 }],
    ["never pressed: at least 1,000 counts", 1_000_000, 1_000_100, false, { offset: 1_000_000, scale: 1000 }],
    ["never pressed, deadzones on", 1_000_000, 900_000, true, { offset: 1_000_025, scale: 950 }],
  ])("throttle and clutch, %s", (_name, base, peak, deadzones, want) => {
    expect(travelCalibration(base, peak, deadzones)).toEqual(want);
  });

  it.each<[number, number, { offset: number; scale: number }]>([
    [8_800_000.4, 9_800_000, { offset: 8_800_000, scale: 1_000_000 }],
    [8_800_000, 8_800_500, { offset: 8_800_000, scale: 1000 }],
  ])("brake from base %d and peak %d", (base, peak, want) => {
    expect(brakeCalibration(base, peak)).toEqual(want);
  });

  it("puts the brake's base three deviations above its resting average", () => {
    expect(baseFromCapture(8_800_000, 1000.2)).toBe(8_803_001);
    expect(baseFromCapture(1_000_000.4, 0)).toBe(1_000_000);
  });
});

describe("storage and names", () => {
  it.each<[string | null | Error, boolean]>([
    ["true", true],
    ["false", false],
    [null, false],
    [new Error("refused"), false],
  ])("skip key %s", (stored, skipped) => {
    expect(
      wizardSkipped(() => {
        if (stored instanceof Error) throw stored;
        return stored;
      }),
    ).toBe(skipped);
  });

  it.each<[string | undefined, string | null]>([
    [undefined, null],
    ["  ", null],
    ["Profile 3", null],
    ["Preset 3", null],
    [" Rally  ", "RALLY"],
  ])("overwrite warning for %j", (name, want) => {
    expect(customNameToWarnAbout(name)).toBe(want);
  });
});
