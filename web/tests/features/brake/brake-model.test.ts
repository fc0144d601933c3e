import { describe, expect, it } from "vitest";
import {
  buildFootForceTable,
  calibrationOfKgRange,
  correctionConversion,
  displayedFootKgf,
  estimatedNote,
  footAtLoadCell,
  footForceOutput,
  forceLabel,
  forceSourceText,
  isPedalReading,
  isValidTable,
  kgRangeOfCalibration,
  loadCellAtFoot,
  nudgeCounts,
  preloadFromRest,
  sameTable,
  straightOutput,
  tableConversion,
  tableFootFixed,
  tableFootKgf,
  tableIdOf,
  type BrakeCorrection,
  type BrakeLinearization,
} from "@/features/brake";
import { brakeCorrection, STANDARD_BRAKE } from "../../support/brake-correction";

/** The standard brake without spacers, its reach at the foot beyond its last point. */
const CORRECTION: BrakeCorrection = {
  ...brakeCorrection("m1", { ...STANDARD_BRAKE, spacerMm: 0 }),
  reach: { loadCellMaxKgf: 40, footMaxKgf: 70 },
};

const table = (footCenti: number[], startCounts = 0, stepCounts = 1000): BrakeLinearization => ({
  enabled: true,
  startCounts,
  stepCounts,
  tableId: 1,
  footCenti,
});

describe("readings", () => {
  it.each([
    [16_609_442, false, false],
    [16_609_441, false, true],
    [167_772, true, false],
    [167_772, false, true],
    [167_773, true, true],
  ])("reading %s with the low check %s is a pedal signal: %s", (reading, low, expected) => {
    expect(isPedalReading(reading, low)).toBe(expected);
  });
});

describe("table ids", () => {
  it.each([
    ["ff", 255],
    ["DEADBEEF", 3_735_928_559],
    ["deadBEEF", 3_735_928_559],
    ["0", 0],
    // Anything else is its FNV-1a hash.
    ["", 0x811c9dc5],
    ["hello", 0x4f9f2cab],
    ["foobar", 0xbf9cf968],
    ["123456789", 0xbb86b11c],
    // A code unit above 255 is XORed in whole.
    ["Ω", 2_886_558_724],
  ])("of %j is %i", (text, id) => {
    expect(tableIdOf(text)).toBe(id);
  });

  it("hashes nine hex digits and texts with other characters instead of reading them", () => {
    expect(tableIdOf("123456789")).not.toBe(0x123456789);
    expect(tableIdOf("0xff")).not.toBe(255);
    expect(tableIdOf("g")).toBeGreaterThanOrEqual(0);
  });
});

describe("corrections", () => {
  it.each([
    [-5, 2],
    [0, 2],
    [5, 6],
    [25, 45],
    [30, 60],
    [99, 60],
  ])("at %s kg load cell gives %s kgf foot force", (kg, foot) => {
    expect(footAtLoadCell(CORRECTION, kg)).toBeCloseTo(foot, 9);
  });

  it.each([
    [1, 0],
    [6, 5],
    [45, 25],
    [60, 30],
    [80, 30],
  ])("reaches %s kgf at %s kg", (foot, kg) => {
    expect(loadCellAtFoot(CORRECTION, foot)).toBeCloseTo(kg, 9);
  });

  it("gives the preload that a measured rest stands for", () => {
    expect(preloadFromRest(CORRECTION, 6)).toBeCloseTo(60);
    expect(preloadFromRest({ ...CORRECTION, rest: { loadCellKgf: 0, footKgf: 0 } }, 6)).toBeNull();
  });
});

describe("building a foot-force table", () => {
  it("follows the correction, starting at the rest force", () => {
    const built = buildFootForceTable(CORRECTION, 10_523, 5);
    expect(built.enabled).toBe(true);
    expect(built.tableId).toBe(tableIdOf("std-brake"));
    expect(built.startCounts).toBe(Math.round(5 * 10_523));
    expect(built.stepCounts).toBe(Math.ceil((35 * 10_523) / 4));
    expect(built.footCenti[0]).toBe(600);
    expect(built.footCenti).toEqual([...built.footCenti].sort((a, b) => a - b));
    expect(isValidTable(built)).toBe(true);
  });

  it("repeats the last foot force past the correction and stores at most 655.35 kgf", () => {
    const far = buildFootForceTable({ ...CORRECTION, reach: { loadCellMaxKgf: 200, footMaxKgf: 60 } }, 10_523, 9);
    expect(far.footCenti.slice(-3)).toEqual([6000, 6000, 6000]);
    const strong = buildFootForceTable({ ...CORRECTION, footKgf: [2, 10, 30, 900] }, 10_523, 9);
    expect(strong.footCenti.at(-1)).toBe(65_535);
  });

  it.each([1, 66, 2.5])("refuses %s points", (points) => {
    expect(() => buildFootForceTable(CORRECTION, 10_523, points)).toThrow("points must be 2-65");
  });
});

describe("the table lookup in whole numbers", () => {
  const T = table([100, 300, 300, 1000], 500, 1000);

  it.each([
    ["below the start", 10_000 + 400, 100n * 65_536n],
    ["at the start", 10_000 + 500, 100n * 65_536n],
    ["halfway into the first step", 10_000 + 1000, 200n * 65_536n],
    ["on a flat step", 10_000 + 2000, 300n * 65_536n],
    ["at the last point", 10_000 + 3500, 1000n * 65_536n],
    ["past the last point", 10_000 + 99_999, 1000n * 65_536n],
  ])("%s", (_name, reading, fixed) => {
    expect(tableFootFixed(T, 10_000, reading)).toBe(fixed);
  });

  it("stays exact where floating point would round up", () => {
    // 59,419 x 65,536 x 4,454,381 / 12,380,991 is 1,400,997,054.99993...
    const t = table([0, 59_419, 59_419], 0, 12_380_991);
    expect(tableFootFixed(t, 0, 4_454_381)).toBe(1_400_997_054n);
    expect(Math.floor((59_419 * 65_536 * 4_454_381) / 12_380_991)).toBe(1_400_997_055);
  });

  it("gives kgf", () => {
    expect(tableFootKgf(T, 10_000, 12_000)).toBe(3);
  });
});

describe("channel output", () => {
  it.each([
    ["no span", 500, 0, 0, 0],
    ["below the start", 999, 1000, 1000, 0],
    ["at the start", 1000, 1000, 1000, 0],
    ["halfway", 1500, 1000, 1000, 32_767],
    ["at 100 %", 2000, 1000, 1000, 65_535],
    ["above 100 %", 5000, 1000, 1000, 65_535],
    ["at the top limit", 16_609_442, 0, 20_000_000, 0],
    ["just below the top limit", 16_609_441, 0, 16_609_442, 65_534],
  ])("straight, %s", (_name, reading, start, span, output) => {
    expect(straightOutput(reading, start, span)).toBe(output);
  });

  it("follows foot force between the 0 % and 100 % points", () => {
    const T = table([0, 1000, 2000, 6000], 0, 1000);
    // From 1000 to 3000 counts the foot force runs from 10 to 60 kgf; at 2000 counts it is 20.
    expect(footForceOutput(T, 0, 2000, 1000, 2000)).toBe(Math.floor((65_535 * 10) / 50));
    expect(footForceOutput(T, 0, 3000, 1000, 2000)).toBe(65_535);
    expect(footForceOutput(T, 0, 999, 1000, 2000)).toBe(0);
    expect(footForceOutput(T, 0, 16_609_442, 1000, 2000)).toBe(0);
  });

  it("falls back to the straight output when the table is flat over the range", () => {
    const flat = table([500, 500, 500, 500], 0, 1000);
    expect(footForceOutput(flat, 0, 1500, 1000, 2000)).toBe(straightOutput(1500, 1000, 2000));
  });
});

describe("table checks", () => {
  it.each([
    ["a good table", table([0, 10, 10, 20]), true],
    ["one point", table([5]), false],
    ["66 points", table(Array.from({ length: 66 }, () => 1)), false],
    ["a falling point", table([0, 10, 9]), false],
    ["a point above 65,535", table([0, 65_536]), false],
    ["a fraction", table([0, 1.5]), false],
    ["a step of 0", table([0, 1], 0, 0), false],
    ["a start beyond the sensor", table([0, 1], 16_777_216, 1), false],
    ["a negative start within range", table([0, 1], -16_777_215, 1), true],
  ])("%s is valid: %s", (_name, t, valid) => {
    expect(isValidTable(t)).toBe(valid);
  });

  it("compares tables without their switch", () => {
    expect(sameTable(table([0, 1]), { ...table([0, 1]), enabled: false })).toBe(true);
    expect(sameTable(table([0, 1]), table([0, 2]))).toBe(false);
    expect(sameTable(table([0, 1]), table([0, 1], 1))).toBe(false);
  });
});

describe("conversions", () => {
  it("reads the pedal's table both ways", () => {
    const T = table([200, 400, 400, 1000], 1000, 1000);
    const c = tableConversion(T, 10_000);
    expect(c.source).toBe("pedalTable");
    expect(c.restFootKgf).toBe(2);
    expect(c.footFromRaw(12_500)).toBe(4);
    expect(c.rawFromFoot(1)).toBe(11_000);
    expect(c.rawFromFoot(3)).toBe(11_500);
    // The first segment whose upper point reaches 4 kgf is the first one.
    expect(c.rawFromFoot(4)).toBe(12_000);
    expect(c.rawFromFoot(7)).toBe(13_500);
    expect(c.rawFromFoot(50)).toBe(14_000);
  });

  it("reads a correction both ways, with the zero taken at rest or not", () => {
    const plain = correctionConversion(CORRECTION, 1_000_000, 10_000, false, "standardSetup");
    expect(plain.restFootKgf).toBeCloseTo(6);
    expect(plain.footFromRaw(1_000_000 + 25 * 10_000)).toBeCloseTo(45);
    expect(plain.rawFromFoot(45)).toBe(1_250_000);
    const tared = correctionConversion(CORRECTION, 1_000_000, 10_000, true, "duzirOetup");
    expect(tared.footFromRaw(1_000_000)).toBeCloseTo(6);
    expect(tared.rawFromFoot(45)).toBe(1_200_000);
  });

  it("never shows less than the resting foot force", () => {
    const c = correctionConversion(CORRECTION, 1_000_000, 10_000, false, "standardSetup");
    expect(displayedFootKgf(c, 0)).toBeCloseTo(6);
    expect(displayedFootKgf(c, 1_300_000)).toBeCloseTo(60);
  });

  it("nudges by counts that move the foot force by the step", () => {
    const c = correctionConversion(CORRECTION, 0, 10_000, false, "standardSetup");
    expect(nudgeCounts(null, 0, 0.5, 10_000)).toBe(5000);
    expect(nudgeCounts(c, 10_000, 0.5, 10_000)).toBe(5000);
    expect(nudgeCounts(c, 150_000, 2, 10_000)).toBe(10_000);
  });

  it("turns a calibration into kilograms and back", () => {
    const range = kgRangeOfCalibration(8_900_000, 500_000, 8_793_125, 10_523);
    expect(range.zeroKg).toBeCloseTo(106_875 / 10_523);
    const back = calibrationOfKgRange(range.zeroKg, range.fullKg, 8_793_125, 10_523);
    expect(back).toEqual({ offset: 8_900_000, scale: 500_000 });
  });
});

describe("texts", () => {
  it.each([
    ["pedalTable", "Foot force from foot force mode on your pedal."],
    ["duzirOetup", "Foot force for your brake setup (as set up on the Mechanical Setup page)."],
    [
      "standardSetup",
      "Foot force for HVN's standard brake setup. If you changed springs or geometry, set your setup up on the Mechanical Setup page.",
    ],
  ] as const)("names the source %s", (source, text) => {
    const c = { ...tableConversion(table([0, 1]), 0), source };
    expect(forceSourceText(c)).toBe(text);
  });

  it("says what is missing without a conversion, and marks estimates", () => {
    expect(forceSourceText(null)).toBe(
      "Sensor force: foot force needs your brake setup, from the Mechanical Setup page (it needs a connection to HVN once).",
    );
    expect(forceLabel("12.3", "kgf", true)).toBe("12.3 kgf");
    expect(forceLabel("12.3", "kgf", false)).toBe("≈ 12.3 kgf");
    expect(estimatedNote(true)).toBeNull();
    expect(estimatedNote(false)).toBe("Estimated: Measure zero point on the Mechanical Setup page makes it exact.");
  });
});
