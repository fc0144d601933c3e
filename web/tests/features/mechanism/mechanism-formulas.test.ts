import { describe, expect, it } from "vitest";
import { COUNTS_PER_KG, type BrakeCorrection } from "@/features/brake";
import {
  bestStack,
  exportValue,
  footForceTableFor,
  importText,
  matchTable,
  measuredPreload,
  mergeRender,
  parseDecimal,
  pathData,
  quantise,
  rangeForce,
  rangePosition,
  readSlot,
  shareText,
  shownName,
  SETUPS_FORMATS,
  sliderGradient,
  sliderValueText,
  stackText,
  stepDecimals,
  transformAt,
  travelText,
  type SpacerOption,
} from "@/features/mechanism";

const correction = (preload = 100): BrakeCorrection => ({
  modelVersion: "m1",
  tableId: "abc123",
  config: { BJ: 40, rod: 100, faceHeight: 200, faceTilt: 0, overallTilt: 0, preload, maxFoot: 80, endStop: 20, springs: "HS", ptd: true, tieRodFitted: true },
  loadCellKgf: { start: 0, step: 10 },
  footKgf: [2, 14, 28, 44, 62],
  reach: { loadCellMaxKgf: 40, footMaxKgf: 62 },
  suggestedRange: { zeroFootKgf: 3, fullFootKgf: 60 },
  rest: { loadCellKgf: 2, footKgf: 4.4 },
});

describe("slider texts", () => {
  it.each([
    [0.05, 2],
    [1, 0],
    [0.5, 1],
    [0, 0],
    [-1, 0],
    [Infinity, 0],
    [Number.NaN, 0],
    ["1", 0],
  ])("a step of %s shows %s decimals", (step, decimals) => {
    expect(stepDecimals(step)).toBe(decimals);
  });

  it.each([
    [12.345, 0.1, "mm", "12.3 mm"],
    [12.345, 0.1, "°", "12.3°"],
    [12, 0, "N", "12 N"],
    [Number.NaN, 0.1, "N", "—"],
    [undefined, 1, "N", "—"],
  ])("%s with step %s and unit %s reads %s", (value, step, unit, text) => {
    expect(sliderValueText(value, step, unit)).toBe(text);
  });

  it.each([
    [12.5, null, "12.5°"],
    [12.5, 0, "12.5°"],
    [10, 180, "10.0° · 31.4 mm"],
    [Number.NaN, 180, "—"],
  ])("travel %s with radius %s reads %s", (deg, radius, text) => {
    expect(travelText(deg, radius)).toBe(text);
  });
});

describe("foot force range scale", () => {
  it.each([
    [Math.sqrt(150), 150, 500],
    [150, 150, 1000],
    [200, 150, 1000],
    [0.5, 150, 0],
    [0, 150, 0],
    [10, 1, 0],
    [10, 0.5, 0],
    [10, Number.NaN, 0],
    [Number.NaN, 150, 0],
  ])("force %s on a scale to %s sits at %s", (force, top, position) => {
    expect(rangePosition(force, top)).toBe(position);
  });

  it("answers forces on the scale and never NaN", () => {
    expect(rangeForce(500, 150)).toBeCloseTo(12.247, 3);
    expect(rangeForce(1000, 150)).toBeCloseTo(150);
    expect(rangeForce(2000, 150)).toBeCloseTo(150);
    expect(rangeForce(500, 1)).toBe(1);
    expect(rangeForce(Number.NaN, 150)).toBe(1);
  });

  it.each([
    [80.2, 80, 1, 1, 81],
    [80.2, 80, 1, 0, 80],
    [79.4, 80, 1, -1, 79],
    [85.6, 80, 1, 1, 86],
    [12.34, 12.3, 0.1, 0, 12.3],
  ])("quantising %s from %s in steps of %s moving %s gives %s", (v, c, s, d, out) => {
    expect(quantise(v, c, s, d)).toBe(out);
  });
});

describe("preload from the brake sensor", () => {
  const zero = 8_000_000;
  it.each([
    ["0.1 kg below the zero counts as 0", -0.1, { kind: "result", preloadN: 0, sensorKg: 0, range: "belowMin" }],
    ["0.3 kg below the zero", -0.3, { kind: "problem" }],
    ["rest force read exactly", 2, { kind: "result", preloadN: 100, sensorKg: 2, range: "ok" }],
    ["above the slider's max", 5, { kind: "result", preloadN: 250, range: "aboveMax" }],
    ["below the minimum", 0.1, { kind: "result", preloadN: 5, range: "belowMin" }],
  ])("%s", (_name, kg, expected) => {
    expect(measuredPreload(correction(), zero + kg * COUNTS_PER_KG, zero, 10, 200)).toMatchObject(expected);
  });

  it("a setup at preload 0 asks to move the slider", () => {
    expect(measuredPreload(correction(0), zero + COUNTS_PER_KG, zero, 0, 200)).toMatchObject({ kind: "problem" });
  });
});

describe("spacer stacks", () => {
  const options: SpacerOption[] = [
    { lengthMm: 15, piecesMm: [10, 5], footKgf: 80 },
    { lengthMm: 15.5, piecesMm: [15.5], footKgf: 80 },
    { lengthMm: 12, piecesMm: [12], footKgf: 78 },
  ];
  it("prefers the fewer pieces of two equally close, else the earlier", () => {
    expect(bestStack(options, 80)?.lengthMm).toBe(15.5);
    expect(bestStack([options[2] as SpacerOption, options[0] as SpacerOption], 79)?.lengthMm).toBe(12);
    expect(bestStack([], 80)).toBeNull();
  });
  it.each([
    [15, "10 + 5 mm"],
    [7, "7 mm"],
  ])("stack of %s reads %s", (length, text) => expect(stackText(length, options)).toBe(text));
  it.each([
    [120, 100, "above full brake"],
    [80, 100, "80 % of full brake"],
    [10, 0, "above full brake"],
  ])("firm at %s with maxFoot %s reads %s", (k, max, text) => expect(shareText(k, max)).toBe(text));
  it.each([
    ["80", 80],
    ["80,5", 80.5],
    [" 7.25 ", 7.25],
    ["80,5,1", null],
    ["1e3", null],
    ["0x10", null],
    ["", null],
    ["12kg", null],
  ])("the typed text %j reads %s", (text, value) => expect(parseDecimal(text)).toBe(value));
});

describe("render data", () => {
  it("a frame's member replaces the whole static member; matrices and texts become transforms", () => {
    const render = mergeRender({ spring: { ptd: [1, 0, 0, 1, 0, 0] }, base: [1, 0, 0, 1, 2, 3] }, { spring: { rod: "rotate(4 1 2)" } });
    expect(transformAt(render, ["spring", "ptd"])).toBeNull();
    expect(transformAt(render, ["spring", "rod"])).toBe("rotate(4 1 2)");
    expect(transformAt(render, ["base"])).toBe("matrix(1 0 0 1 2 3)");
  });
  it.each([
    [[1, 0, 0, 1, 0], null],
    [[1, 0, 0, 1, 0, Number.NaN], null],
    ["url(#x)", null],
    ["translate(1 2) expression(x)", null],
    [null, null],
  ])("the transform %j is refused", (value, expected) => {
    expect(transformAt({ arm: value }, ["arm"])).toBe(expected);
  });
  it.each([
    ["linear-gradient(90deg, #16a34a 0%, #16a34a 60%, rgba(220, 38, 38, 0.5) 60% 100%)", true],
    ["linear-gradient(to right, red, blue 50%)", true],
    ["url(javascript:alert(1))", false],
    ["linear-gradient(90deg, url(x.png) 0%, red 100%)", false],
    ["linear-gradient(90deg, red 0%, blue 100%); background: url(x)", false],
    ["radial-gradient(red, blue)", false],
    [42, false],
  ])("the slider gradient %j is accepted: %s", (value, ok) => {
    expect(sliderGradient(value) !== null).toBe(ok);
  });
  it("path data holds commands and numbers only", () => {
    expect(pathData("M60 480 L 100 400 Z")).toBe("M60 480 L 100 400 Z");
    expect(pathData("M0 0\" onload=\"x")).toBeNull();
  });
});

describe("foot force mode table", () => {
  it("is built from the correction's rest load and matches by table and by setup", () => {
    const table = footForceTableFor(correction());
    expect(table).toMatchObject({ enabled: true, startCounts: 2 * COUNTS_PER_KG, tableId: 0xabc123 });
    expect(table?.footCenti).toHaveLength(65);
    expect(table?.footCenti[0]).toBe(440);
    expect(table?.footCenti[64]).toBe(6200);
    expect(table?.stepCounts).toBe(Math.ceil((38 * COUNTS_PER_KG) / 64));
    expect(footForceTableFor(null)).toBeNull();
    if (!table) return;
    expect(matchTable(localStorage, table, table, correction())).toMatchObject({ enabled: true, sameTable: true, sameSetup: true });
    const older = { ...table, footCenti: table.footCenti.map((v) => v + 1) };
    expect(matchTable(localStorage, older, table, correction())).toMatchObject({ sameTable: false, sameSetup: true });
    const other = { ...older, tableId: 7 };
    expect(matchTable(localStorage, other, table, correction())).toMatchObject({ sameTable: false, sameSetup: false, source: null });
  });
});

describe("saved setups", () => {
  const brake = SETUPS_FORMATS.brake;
  it.each([
    ["Preset 3", 3, "Setup 3"],
    ["  ", 2, "Setup 2"],
    ["Fast", 1, "Fast"],
    [42, 1, "Setup 1"],
  ])("the stored name %j of slot %s shows %s", (name, slot, shown) => {
    expect(shownName({ name }, slot)).toBe(shown);
  });

  it("exports three slots and imports them back, damaged entries as empty slots", () => {
    localStorage.setItem("hvnBetaBrakePreset1", JSON.stringify({ name: "A", settings: { rod: 1 } }));
    localStorage.setItem("hvnBetaBrakePreset2", "{not json");
    expect(exportValue(localStorage, brake)).toEqual({ format: brake.formatName, version: 1, slots: [{ name: "A", settings: { rod: 1 } }, null, null] });

    localStorage.setItem("hvnBetaBrakePreset2", JSON.stringify({ name: "B", settings: {} }));
    const names = importText(localStorage, brake, JSON.stringify({ format: brake.formatName, slots: [{ name: "C", settings: { rod: 2 } }, null, { name: 5 }] }));
    expect(names).toEqual(["C", "Setup 2", "Setup 3"]);
    expect(readSlot(localStorage, "hvnBetaBrake", 1)).toEqual({ name: "C", settings: { rod: 2 } });
    expect(localStorage.getItem("hvnBetaBrakePreset2")).toBeNull();
    expect(localStorage.getItem("hvnBetaBrakePreset3")).toBeNull();
  });

  it.each([
    ["not JSON", "{"],
    ["another pedal's file", JSON.stringify({ format: SETUPS_FORMATS.clutch.formatName, slots: [] })],
    ["no slots list", JSON.stringify({ format: "HVN Brake Configurator Presets", slots: {} })],
    ["a list", "[]"],
  ])("%s is an invalid file and changes nothing", (_name, text) => {
    localStorage.setItem("hvnBetaBrakePreset1", JSON.stringify({ name: "Keep", settings: {} }));
    expect(importText(localStorage, brake, text)).toBeNull();
    expect(readSlot(localStorage, "hvnBetaBrake", 1)?.name).toBe("Keep");
  });
});
