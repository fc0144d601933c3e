import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { correctionConversion, COUNTS_PER_KG, tableConversion, type BrakeConversion, type BrakeLinearization } from "@/features/brake";
import {
  brakeForceScale,
  captureProblem,
  displayUnitsOf,
  HoldRepeat,
  keepEndSetStart,
  MAX_END_POINT,
  minPointFromCapture,
  outputFraction,
  previewOutput,
  ReadingCapture,
  readingOfDisplayUnits,
  repeatMultiplier,
  scaleFromMax,
  setEnd,
  stepCounts,
  summarizeCapture,
  TOO_FEW_READINGS_TEXT,
} from "@/features/calibration";
import { readNumberText } from "@/lib/number-text";
import { brakeCorrection } from "../../support/brake-correction";

const at = (curve: readonly number[], i: number) => curve[i] ?? Number.NaN;
const steady = (around: number, n = 20) => Array.from({ length: n }, (_, i) => around + (i % 2 === 0 ? 10 : -10));

describe("a capture of readings", () => {
  it.each([
    ["no readings", [], { samples: 0, tooFew: true, stable: false }],
    ["nine readings", steady(9_000_000, 9), { samples: 9, tooFew: true, stable: false }],
    ["ten steady readings", steady(9_000_000, 10), { samples: 10, tooFew: false, stable: true }],
    ["a spread of exactly 1 kg", [...steady(9_000_000, 10), 9_000_000 - 10 + COUNTS_PER_KG], { tooFew: false, stable: true }],
    ["a spread above 1 kg", [...steady(9_000_000, 10), 9_000_000 - 10 + COUNTS_PER_KG + 1], { tooFew: false, stable: false }],
  ])("%s", (_, readings, expected) => {
    expect(summarizeCapture(readings)).toMatchObject(expected);
  });

  it("has no numbers without readings", () => {
    const summary = summarizeCapture([]);
    expect([summary.average, summary.spread, summary.sd].every(Number.isNaN)).toBe(true);
  });

  it("computes the average, the spread and the standard deviation over all readings", () => {
    expect(summarizeCapture([2, 4, 4, 4, 5, 5, 7, 9, 4, 6])).toMatchObject({ average: 5, spread: 7, sd: Math.sqrt(3.4) });
  });

  it.each([
    ["too few readings", summarizeCapture(steady(9_000_000, 3)), TOO_FEW_READINGS_TEXT],
    ["a steady capture", summarizeCapture(steady(9_000_000)), null],
    [
      "a pedal that moved by more than 1 kg",
      summarizeCapture([...steady(9_000_000), 9_000_000 + 2.5 * COUNTS_PER_KG]),
      "The reading moved by 2.50 kg while measuring (at most 1.00 kg is allowed). Keep the pedal still and try again.",
    ],
  ])("is refused or taken: %s", (_, summary, problem) => {
    expect(captureProblem(summary)).toBe(problem);
  });

  it("puts the brake's start 3 standard deviations above the resting average, the others on the average", () => {
    const summary = summarizeCapture([8_800_000, 8_800_100, 8_799_900, 8_800_050, 8_799_950, 8_800_000, 8_800_020, 8_799_980, 8_800_000, 8_800_000]);
    expect(minPointFromCapture(summary, summary.sd)).toBe(Math.round(summary.average + 3 * summary.sd));
    expect(minPointFromCapture(summary, summary.sd)).toBeGreaterThan(8_800_100);
    expect(minPointFromCapture(summary, 0)).toBe(Math.round(summary.average));
  });

  it("collects what it is handed for its time, and a new start ends the one before", async () => {
    vi.useFakeTimers();
    try {
      const capture = new ReadingCapture();
      const first = capture.start(1000);
      capture.add(1);
      capture.add(3);
      const second = capture.start(1000);
      capture.add(10);
      expect(await first).toMatchObject({ samples: 2, average: 2 });
      capture.add(20);
      vi.advanceTimersByTime(1000);
      capture.add(99);
      expect(await second).toMatchObject({ samples: 2, average: 15 });
      expect(capture.running).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("the calibration points", () => {
  it.each([
    ["moves the start and keeps the end", 1_000_000, 5_000_000, 2_000_000, { offset: 2_000_000, scale: 4_000_000 }],
    ["limits a start at the end to end - 1", 1_000_000, 5_000_000, 6_000_000, { offset: 5_999_999, scale: 1 }],
    ["limits a start beyond the end to end - 1", 1_000_000, 5_000_000, 9_000_000, { offset: 5_999_999, scale: 1 }],
    ["limits a start below 0 to 0", 1_000_000, 5_000_000, -5, { offset: 0, scale: 6_000_000 }],
  ])("keepEndSetStart %s", (_, offset, scale, start, expected) => {
    expect(keepEndSetStart(offset, scale, start)).toEqual(expected);
  });

  it.each([
    ["a typed end above 13,000,000 stores 13,000,000", 9_000_000, 14_500_000, MAX_END_POINT - 9_000_000],
    ["an end at the start stores start + 1", 9_000_000, 9_000_000, 1],
    ["an end below the start stores start + 1", 9_000_000, 100, 1],
    ["an end within the range is kept", 9_000_000, 12_000_000, 3_000_000],
  ])("setEnd: %s", (_, offset, end, scale) => {
    expect(setEnd(offset, end)).toEqual({ offset, scale });
  });

  it.each([
    ["above the start", 9_000_000, 12_000_000, 3_000_000],
    ["below the start gives a scale of 100", 9_000_000, 8_000_000, 100],
    ["just above the start still gives 100", 9_000_000, 9_000_050, 100],
  ])("Set Max %s", (_, offset, reading, scale) => {
    expect(scaleFromMax(offset, reading)).toBe(scale);
  });

  it.each([
    [8_000_000, 0],
    [8_000_250, 1],
    [10_500_000, 10_000],
    [7_000_000, -4_000],
  ])("shows the reading %d as %d display units, and back", (reading, units) => {
    expect(displayUnitsOf(reading)).toBe(units);
    expect(readingOfDisplayUnits(units)).toBe(reading);
  });

  it("steps the clutch and throttle by 250 counts and the brake by 0.1 kg of force", () => {
    expect(stepCounts(false, null, 9_000_000, 1, 1)).toBe(250);
    expect(stepCounts(false, null, 9_000_000, -1, 15)).toBe(-3750);
    expect(stepCounts(true, null, 9_000_000, 1, 1)).toBe(Math.round(0.1 * COUNTS_PER_KG));
    expect(stepCounts(true, null, 9_000_000, -1, 2)).toBe(Math.round(-0.2 * COUNTS_PER_KG));
  });

  it("turns brake readings into sensor kg without a conversion, and into foot kgf with one", () => {
    const plain = brakeForceScale(null, 8_000_000);
    expect(plain.unit).toBe("kg");
    expect(plain.toForce(8_000_000 + 10 * COUNTS_PER_KG)).toBeCloseTo(10);
    expect(plain.toReading(10)).toBe(8_000_000 + 10 * COUNTS_PER_KG);
    const table: BrakeLinearization = { enabled: true, startCounts: 0, stepCounts: 10_000, tableId: 1, footCenti: [500, 1500, 2500] };
    const foot = brakeForceScale(tableConversion(table, 8_000_000), 8_000_000);
    expect(foot.unit).toBe("kgf");
    expect(foot.toForce(8_005_000)).toBeCloseTo(10);
    expect(foot.toReading(20)).toBe(8_015_000);
  });
});

describe("the brake's step at the end of a foot-force table", () => {
  // The simulated pedal's own table: 65 points from 2 kgf at rest to 150 kgf, from 1.5 kg above
  // its brake zero over the calibrated brake; its last point is the reading 11,591,041.
  const ZERO = 8_391_000;
  const PEDAL: BrakeLinearization = {
    enabled: true,
    startCounts: 15_785,
    stepCounts: 49_754,
    tableId: 0x1a2b,
    footCenti: Array.from({ length: 65 }, (_, i) => Math.round(200 + 14800 * (i / 64) ** 1.2)),
  };
  const pedal = tableConversion(PEDAL, ZERO);
  const END = 11_591_041;
  const PLAIN = Math.round(0.1 * COUNTS_PER_KG);
  // A table so steep that 0.1 kgf is less than half a count: the step there rounds to nothing.
  const steep = tableConversion({ enabled: true, startCounts: 0, stepCounts: 500, tableId: 2, footCenti: [200, 16000, 32000, 48000, 64000] }, ZERO);
  const STEEP_END = ZERO + 2000;
  // The standard setup's correction: its last foot force (60 kgf) at 30 kg on the load cell.
  const standard = correctionConversion(brakeCorrection(), ZERO, COUNTS_PER_KG, false, "standardSetup");
  const STANDARD_END = ZERO + 30 * COUNTS_PER_KG;
  // The step that moves the foot force of a reading by `kgf`, as the force model gives it.
  const toForce = (conversion: BrakeConversion, point: number, kgf: number) =>
    Math.round(conversion.rawFromFoot(conversion.footFromRaw(point) + kgf)) - point;

  it("finds the tables' last points where the test puts them", () => {
    expect(pedal.rawFromFoot(150)).toBe(END);
    expect(pedal.footFromRaw(END)).toBeCloseTo(150, 6);
    expect(steep.rawFromFoot(640)).toBe(STEEP_END);
    expect(Math.round(standard.rawFromFoot(60))).toBe(Math.round(STANDARD_END));
  });

  it.each<[string, BrakeConversion, number, 1 | -1, number, number]>([
    ['"+" at the last point leaves it there', pedal, END, 1, 1, 0],
    ['"+" held fast at the last point leaves it there', pedal, END, 1, 50, 0],
    ['"+" just beyond the last point leaves it there', pedal, END + PLAIN, 1, 1, 0],
    ['"+" far beyond the last point leaves it there', pedal, 12_500_000, 1, 1, 0],
    ['"-" at the last point steps 0.1 kgf down', pedal, END, -1, 1, toForce(pedal, END, -0.1)],
    ['"-" just beyond the last point steps to 0.1 kgf below the table\'s end', pedal, END + PLAIN, -1, 1, toForce(pedal, END + PLAIN, -0.1)],
    ['"+" inside the table steps 0.1 kgf up', pedal, 10_000_000, 1, 1, toForce(pedal, 10_000_000, 0.1)],
    ['"-" inside the table steps 0.1 kgf down', pedal, 10_000_000, -1, 1, toForce(pedal, 10_000_000, -0.1)],
    ['"+" within 0.1 kgf of the last point stops on it', pedal, END - 200, 1, 1, 200],
    ['"+" held fast near the last point stops on it', pedal, END - 30_000, 1, 50, 30_000],
    ['"+" where 0.1 kgf rounds to nothing takes the plain step', steep, ZERO + 500, 1, 1, PLAIN],
    ['"-" where 0.1 kgf rounds to nothing takes the plain step', steep, ZERO + 500, -1, 1, -PLAIN],
    ['"+" where the plain step would pass the last point stops on it', steep, STEEP_END - 500, 1, 1, 500],
    ['"+" at a correction\'s last point leaves it there', standard, Math.round(STANDARD_END), 1, 1, 0],
    ['"+" beyond a correction\'s last point leaves it there', standard, Math.round(STANDARD_END) + PLAIN, 1, 1, 0],
    ['"-" beyond a correction\'s last point steps to 0.1 kgf below its end', standard, Math.round(STANDARD_END) + PLAIN, -1, 1, toForce(standard, Math.round(STANDARD_END) + PLAIN, -0.1)],
  ])("%s", (_, conversion, point, direction, multiplier, expected) => {
    const step = stepCounts(true, conversion, point, direction, multiplier);
    expect(step).toBe(expected);
    // Never against its button, never from inside the table past its last point.
    expect(step * direction).toBeGreaterThanOrEqual(0);
  });

  it("steps from 0 kgf at rest by 0.1 kg on the sensor, whatever the table", () => {
    expect(stepCounts(true, pedal, ZERO, 1, 1)).toBe(PLAIN);
    expect(stepCounts(true, pedal, ZERO, -1, 1)).toBe(-PLAIN);
  });

  it('holding "+" from 139.4 kgf stops on the last point and stays there', () => {
    let end = pedal.rawFromFoot(139.4);
    const ends = [end];
    for (let press = 0; press < 200; press++) {
      end = setEnd(ZERO, end + stepCounts(true, pedal, end, 1, 1)).scale + ZERO;
      ends.push(end);
    }
    expect(ends.every((value, i) => i === 0 || value >= (ends[i - 1] ?? 0))).toBe(true);
    expect(ends.slice(-50)).toEqual(Array<number>(50).fill(END));
    expect(brakeForceScale(pedal, ZERO).toForce(END).toFixed(1)).toBe("150.0");
  });

  it("reads a typed force above the table as the table's last point", () => {
    expect(brakeForceScale(pedal, ZERO).toReading(150.1)).toBe(END);
    expect(brakeForceScale(pedal, ZERO).toReading(400)).toBe(END);
    expect(brakeForceScale(steep, ZERO).toReading(700)).toBe(STEEP_END);
    expect(brakeForceScale(standard, ZERO).toReading(75)).toBe(Math.round(STANDARD_END));
  });
});

describe("the output of a reading", () => {
  const linear = Array.from({ length: 17 }, (_, i) => Math.round((i / 16) * 65535));
  const table: BrakeLinearization = { enabled: true, startCounts: 0, stepCounts: 1_000_000, tableId: 7, footCenti: [0, 100, 400, 900, 1600] };

  it.each([
    ["below the start", 900, 1000, 1000, null, 0],
    ["with span 0", 1500, 1000, 0, null, 0],
    ["half-way", 1500, 1000, 1000, null, 0.5],
    ["beyond the end", 5000, 1000, 1000, null, 1],
    ["through the foot-force table (250 of 1,600 centi-kgf)", 1_500_000, 0, 4_000_000, { table, brakeZero: 0 }, Math.floor((250 / 1600) * 65535) / 65535],
  ])("outputFraction %s", (_, reading, start, span, foot, fraction) => {
    expect(outputFraction(reading, start, span, foot)).toBeCloseTo(fraction, 4);
  });

  it.each([
    ["no curve", 1500, 1000, 1000, [], 0],
    ["span 0", 1500, 1000, 0, linear, 0],
    ["below the start: the curve's first value", 500, 1000, 1000, [700, ...linear.slice(1)], 700],
    ["half-way on the linear curve", 1500, 1000, 1000, linear, 32768],
    ["between two points", 1000 + 1000 / 32, 1000, 1000, linear, Math.round((at(linear, 0) + at(linear, 1)) / 2)],
    ["beyond the end", 9000, 1000, 1000, linear, 65535],
  ])("previewOutput %s", (_, reading, start, span, curve, output) => {
    expect(previewOutput(reading, start, span, curve, null)).toBe(output);
  });
});

describe("holding a step button", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    [1, 1],
    [10, 1],
    [11, 2],
    [20, 2],
    [21, 5],
    [31, 15],
    [40, 15],
    [41, 50],
    [200, 50],
  ])("repeat %d is multiplied by %d", (repeat, multiplier) => {
    expect(repeatMultiplier(repeat)).toBe(multiplier);
  });

  it("steps once at once, then after 400 ms every 50 ms: 1 x 10, 2 x 10, 5 x 10, 15 x 10, then 50", () => {
    const steps: number[] = [];
    const hold = new HoldRepeat();
    hold.start((m) => steps.push(m));
    expect(steps).toEqual([1]);
    vi.advanceTimersByTime(399);
    expect(steps).toEqual([1]);
    vi.advanceTimersByTime(1 + 50 * 42);
    expect(steps).toEqual([1, ...Array(10).fill(1), ...Array(10).fill(2), ...Array(10).fill(5), ...Array(10).fill(15), 50, 50]);
    hold.stop();
    vi.advanceTimersByTime(1000);
    expect(steps).toHaveLength(43);
    expect(hold.holding).toBe(false);
  });

  /**
   * A page clock the test holds: its interval's ticks arrive when the test lets them, as late as a
   * busy page's do.
   */
  function heldClock() {
    let now = 0;
    let tick: (() => void) | null = null;
    return {
      timers: {
        now: () => now,
        setInterval: (callback: () => void) => (tick = callback),
        clearInterval: () => (tick = null),
      },
      /** Moves the clock to `at` ms after the press and lets the interval tick once. */
      tickAt(at: number) {
        now = at;
        tick?.();
      },
    };
  }
  const sum = (steps: readonly number[]) => steps.reduce((total, m) => total + m, 0);
  const SCHEDULE = [1, ...Array(10).fill(1), ...Array(10).fill(2), ...Array(10).fill(5), ...Array(10).fill(15), ...Array(12).fill(50)];

  it.each([
    ["every 50 ms", Array.from({ length: 60 }, (_, i) => (i + 1) * 50)],
    ["100 ms apart", Array.from({ length: 30 }, (_, i) => (i + 1) * 100)],
    ["at odd moments", [37, 410, 449, 1_230, 1_231, 2_999, 3_000]],
    ["once, at the end", [3_000]],
  ])("holding for 3 s takes the same 831 units however late the ticks arrive: %s", (_, ticks) => {
    const clock = heldClock();
    const steps: number[] = [];
    const hold = new HoldRepeat(clock.timers);
    hold.start((m) => steps.push(m));
    for (const at of ticks) clock.tickAt(at);
    expect(steps).toEqual(SCHEDULE);
    expect(sum(steps)).toBe(831);
    hold.stop();
    clock.tickAt(5_000);
    expect(steps).toHaveLength(SCHEDULE.length);
  });

  it("takes no step after the release, nor after a step that ends the hold", () => {
    const clock = heldClock();
    const steps: number[] = [];
    const hold = new HoldRepeat(clock.timers);
    hold.start((m) => {
      steps.push(m);
      if (steps.length === 4) hold.stop();
    });
    clock.tickAt(1_000);
    expect(steps).toEqual([1, 1, 1, 1]);
    expect(hold.holding).toBe(false);
  });

  it("stops before the repeats begin when released early", () => {
    const steps: number[] = [];
    const hold = new HoldRepeat();
    hold.start((m) => steps.push(m));
    vi.advanceTimersByTime(200);
    hold.stop();
    vi.advanceTimersByTime(2000);
    expect(steps).toEqual([1]);
  });
});

describe("typed numbers", () => {
  it.each([
    ["", null],
    ["   ", null],
    ["12", 12],
    ["12,5", 12.5],
    [" -3.25 ", -3.25],
    ["abc", null],
    ["1e400", null],
    ["Infinity", null],
    ["NaN", null],
  ])("%j reads as %j", (text, value) => {
    expect(readNumberText(text)).toBe(value);
  });

  it("gives nothing outside its bounds", () => {
    expect(readNumberText("0.5", 1, 10)).toBeNull();
    expect(readNumberText("10,1", 1, 10)).toBeNull();
    expect(readNumberText("10", 1, 10)).toBe(10);
  });
});
