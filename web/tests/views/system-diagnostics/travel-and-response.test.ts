import { describe, expect, it, vi } from "vitest";
import {
  describeReference,
  describeResponse,
  isFinalReferenceState,
  presetResponse,
  RESPONSE_PRESETS,
  responseName,
  sameResponse,
  type InputResponse,
} from "@/views/system-diagnostics/pedal-input";
import {
  chartY,
  COUNTS_PER_KG,
  forceAxis,
  isNewPoint,
  liveChartY,
  readSavedPlots,
  SAVED_PLOTS_KEY,
  sensorKg,
  travelPercent,
} from "@/views/travel-analyzer/travel-model";
import { elapsedText, installerEventText } from "@/views/system-diagnostics/usb-drivers-card";

const store = (raw: string | null) => ({ getItem: (key: string) => (key === SAVED_PLOTS_KEY ? raw : null) });
const plot = (extra: Record<string, unknown> = {}) => ({
  name: "Plot 1",
  color: "#3b82f6",
  points: [
    { x: 0, yKg: 0 },
    { x: 50, yKg: 10 },
  ],
  visible: true,
  countsPerKg: COUNTS_PER_KG,
  ...extra,
});

describe("saved plots are checked for their shape before use", () => {
  it.each<[string, string | null, number]>([
    ["nothing stored", null, 0],
    ["no JSON", "{", 0],
    ["an object", '{"a":1}', 0],
    ["a number", "5", 0],
    ["null", "null", 0],
    ["five empty slots", "[null,null,null,null,null]", 0],
    ["one plot and empty slots", JSON.stringify([plot(), null, null, null, null]), 1],
  ])("%s", (_, raw, kept) => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const { slots } = readSavedPlots(store(raw));
    expect(slots).toHaveLength(5);
    expect(slots.filter(Boolean)).toHaveLength(kept);
    if (raw !== null && !raw.startsWith("[")) expect(errors).toHaveBeenCalledWith("Failed to parse saved plots from local storage.");
  });

  it("keeps the first five; an invalid entry becomes an empty slot without touching the others", () => {
    const raw = JSON.stringify([
      plot(),
      plot({ name: 5 }),
      plot({ points: [{ x: "1", yKg: 2 }] }),
      plot({ visible: "yes" }),
      plot({ countsPerKg: -1 }),
      plot({ name: "sixth" }),
    ]);
    const { slots } = readSavedPlots(store(raw));
    expect(slots.map((s) => s?.name ?? null)).toEqual(["Plot 1", null, null, null, null]);
  });

  it.each<[string, Record<string, unknown>]>([
    ["points that are no list", { points: { 0: { x: 1, yKg: 1 } } }],
    ["a null point", { points: [{ x: 0, yKg: 0 }, null] }],
    ["a force that is no number", { points: [{ x: 0, yKg: "1" }] }],
    ["a color that is no text", { color: null }],
  ])("leaves out a plot with %s", (_, extra) => {
    expect(readSavedPlots(store(JSON.stringify([plot(extra)]))).slots[0]).toBeNull();
  });

  it("scales a plot saved at 18,142 counts per kg, or without counts, to 10,523 and marks it for rewriting", () => {
    for (const extra of [{ countsPerKg: 18_142 }, { countsPerKg: undefined }]) {
      const { slots, changed } = readSavedPlots(store(JSON.stringify([plot(extra)])));
      expect(changed).toBe(true);
      expect(slots[0]?.countsPerKg).toBe(COUNTS_PER_KG);
      expect(slots[0]?.points[1]?.yKg).toBeCloseTo((10 * 18_142) / 10_523, 9);
    }
    expect(readSavedPlots(store(JSON.stringify([plot()]))).changed).toBe(false);
  });

  it("clears plots of the first format", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { slots, changed } = readSavedPlots(store(JSON.stringify([null, plot({ points: [{ x: 1, y: 2 }] })])));
    expect(slots.every((s) => s === null)).toBe(true);
    expect(changed).toBe(true);
    expect(warn).toHaveBeenCalledWith("Old plot format detected. Clearing saved plots to adopt absolute kg structure.");
  });
});

describe("travel and force", () => {
  const config = { ch2_offset: 8_793_125, ch2_scale: 4 * COUNTS_PER_KG * 10, ch3_offset: 1_000, ch3_scale: 2_000 };

  it.each<[number, number, number]>([
    [1_000, 2_000, 0],
    [2_000, 2_000, 50],
    [5_000, 2_000, 100],
    [0, 2_000, 0],
    [2_000, 0, 0],
    [2_000, -5, 0],
  ])("reading %d with scale %d is %d %%", (reading, scale, percent) => {
    const travel = travelPercent(reading, { ch3_offset: 1_000, ch3_scale: scale });
    expect(travel).toBe(percent);
    expect(Number.isNaN(travel)).toBe(false);
  });

  it("never shows a negative sensor force", () => {
    expect(sensorKg(8_000_000, 8_793_125)).toBe(0);
    expect(sensorKg(8_793_125 + COUNTS_PER_KG * 2, 8_793_125)).toBeCloseTo(2, 9);
  });

  it("clamps the bottom of the axis at 0 when the calibration starts below the brake zero", () => {
    const axis = forceAxis({ ch2_offset: 8_793_125 - COUNTS_PER_KG * 5, ch2_scale: COUNTS_PER_KG * 45 }, 8_793_125, null);
    expect(axis.bottom).toBe(0);
    expect(axis.span).toBeCloseTo(40, 9);
  });

  it("uses the foot force of a conversion for the axis", () => {
    const conversion = { source: "standardSetup" as const, restFootKgf: 0, footFromRaw: (r: number) => (r - 8_793_125) / COUNTS_PER_KG / 2, rawFromFoot: () => 0 };
    const axis = forceAxis(config, 8_793_125, conversion);
    expect(axis).toEqual({ bottom: 0, span: 20 });
  });

  it.each<[number, number, number, number]>([
    [0, 40, 100, 100],
    [40, 40, 0, 0],
    [20, 40, 50, 50],
    [60, 40, -50, 0],
    [10, 0, 100, 0],
  ])("force %d on an axis of %d is at %d (the live point at %d)", (force, span, y, liveY) => {
    expect(chartY(force, { bottom: 0, span })).toBe(y);
    expect(liveChartY(force, { bottom: 0, span })).toBe(liveY);
  });

  it("takes a point only farther than 0.5 from the last", () => {
    expect(isNewPoint(undefined, { x: 0, yKg: 0 })).toBe(true);
    expect(isNewPoint({ x: 0, yKg: 0 }, { x: 0.3, yKg: 0.4 })).toBe(false);
    expect(isNewPoint({ x: 0, yKg: 0 }, { x: 0.3, yKg: 0.41 })).toBe(true);
  });
});

describe("pedal response", () => {
  const response = (preset: number, extra: Partial<InputResponse> = {}): InputResponse => ({
    preset,
    filterOrder: 4,
    filterFs: 2,
    average: [4, 4, 4],
    ...extra,
  });

  it.each<[number, string]>([
    [0, "Fast"],
    [1, "Balanced"],
    [2, "Smooth"],
    [255, "Custom"],
    [7, "Unknown (7)"],
  ])("preset %d is %s", (preset, name) => {
    expect(responseName(preset)).toBe(name);
  });

  it("writes a preset with averages of 4", () => {
    expect(RESPONSE_PRESETS.map(presetResponse)).toEqual([
      { preset: 0, filterOrder: 4, filterFs: 1, average: [4, 4, 4] },
      { preset: 1, filterOrder: 4, filterFs: 2, average: [4, 4, 4] },
      { preset: 2, filterOrder: 3, filterFs: 13, average: [4, 4, 4] },
    ]);
  });

  it.each<[string, InputResponse, InputResponse, boolean]>([
    ["the same preset", response(2), response(2, { filterFs: 99 }), true],
    ["another preset", response(2), response(1), false],
    ["custom read back after a preset", response(2), response(255), false],
    ["the same custom values", response(255), response(255), true],
    ["another custom average", response(255), response(255, { average: [4, 5, 4] }), false],
    ["another custom rate", response(255), response(255, { filterFs: 3 }), false],
  ])("%s", (_, wanted, read, same) => {
    expect(sameResponse(wanted, read)).toBe(same);
  });

  it("describes a custom response and the reference", () => {
    expect(describeResponse(response(255, { filterOrder: 3, filterFs: 5, average: [1, 2, 3] }))).toBe(
      "sinc3 FS 5, average 1 / 2 / 3 (clutch / brake / throttle)",
    );
    expect(describeReference({ state: 2, offsets: [12, -4, 0] })).toBe(
      "State 2 (measured), offsets Clutch 12 / Brake -4 / Throttle 0",
    );
    expect(describeReference({ state: 9, offsets: [0, 0, 0] })).toContain("State 9 (unknown (9))");
    expect([0, 1, 2, 3].map(isFinalReferenceState)).toEqual([false, true, true, false]);
  });
});

describe("the USB driver installer's progress line", () => {
  it.each<[number, string]>([
    [0, "0:00"],
    [9_999, "0:09"],
    [61_000, "1:01"],
    [600_000, "10:00"],
    [-5, "0:00"],
  ])("%d ms since the start read %s", (ms, text) => {
    expect(elapsedText(ms)).toBe(text);
  });

  it("names the step", () => {
    expect(installerEventText({ stage: "installing", step: 1, total: 2 })).toBe(
      "Installing the USB drivers (1 of 2). This can take a few minutes.",
    );
  });
});
