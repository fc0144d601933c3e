import { renderHook, act } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import {
  axisScale,
  brakeFieldOf,
  buildKey,
  canFollowLivePedal,
  completeBrakeConfig,
  createFootForceSmoother,
  forceAxis,
  minimumPreload,
  outputPercent,
  pedalOutput,
  positionBetween,
  rangeFraction,
  rangeProblem,
  rangeState,
  sameBuild,
  setupSummaryRows,
  travelAtFootForce,
  useLivePreviewSwitch,
  withBuildOf,
  type BrakeCorrection,
} from "@/features/brake";
import {
  checkCalibration,
  checkCurves,
  cleanProfileName,
  cutProfileName,
  isDefaultProfileName,
  linearCurve,
  profileDisplayName,
} from "@/features/pedal";
import { readBackgroundRefreshHz } from "@/features/telemetry";
import { must } from "../../support/telemetry-harness";

describe("the live pedal", () => {
  const gamepad = { axis_1: 1, axis_2: 2, axis_3: 3 };
  it.each([
    ["clutch", 1],
    ["brake", 2],
    ["throttle", 3],
  ] as const)("the %s follows its axis", (pedal, value) => {
    expect(pedalOutput(pedal, gamepad)).toBe(value);
  });

  it.each([
    [0, 0, "0.00%"],
    [32_767.5, 50, "50.00%"],
    [65_535, 100, "100.00%"],
    [70_000, 100, "100.00%"],
  ])("output %s is %s %%", (value, percent, text) => {
    expect(outputPercent(value)).toEqual({ percent, percentText: text, rounded: Math.round(value) });
  });

  it.each([
    ["connected", null, true],
    ["connected", { ok: true }, true],
    ["connected", { ok: false, update: "app", app: "1.2.3", required: "9.0" }, false],
    ["connecting", null, false],
  ] as const)("%s with %j follows the pedal: %s", (status, compatibility, follows) => {
    expect(canFollowLivePedal(status, compatibility)).toBe(follows);
  });

  it.each([
    [1500, 1000, 1000, 0.5],
    [5000, 1000, 1000, 1],
    [999, 1000, 1000, 0],
    [1500, 1000, 0, 0],
    [16_609_442, 0, 20_000_000, 0],
  ])("reading %s from %s over %s is at %s", (reading, start, span, position) => {
    expect(positionBetween(reading, start, span)).toBe(position);
  });

  const frames = [
    { footKgf: 5, travelDeg: 0 },
    { footKgf: 10, travelDeg: 4 },
    { footKgf: 10, travelDeg: 6 },
    { footKgf: 30, travelDeg: 10 },
  ];
  it.each([
    [2, 0],
    [7.5, 2],
    [10, 4],
    [20, 8],
    [40, 10],
  ])("reaches %s kgf at %s degrees", (foot, travel) => {
    expect(travelAtFootForce(frames, foot)).toBeCloseTo(travel, 9);
  });

  it("has no travel without frames", () => {
    expect(travelAtFootForce([], 3)).toBeNull();
    expect(travelAtFootForce(null, 3)).toBeNull();
  });

  it("keeps the live-preview switch", () => {
    const { result } = renderHook(() => useLivePreviewSwitch());
    expect(result.current[0]).toBe(false);
    act(() => result.current[1](true));
    expect(result.current[0]).toBe(true);
    expect(localStorage.getItem("hvnBetaLivePreview")).toBe("1");
    act(() => result.current[1](false));
    expect(localStorage.getItem("hvnBetaLivePreview")).toBe("0");
  });
});

describe("the foot force smoothing", () => {
  function smoother() {
    let now = 0;
    const smooth = createFootForceSmoother(() => now);
    return { smooth, at: (ms: number) => (now = ms) };
  }

  it("filters light forces, passes strong ones and starts again after a pause", () => {
    const { smooth, at } = smoother();
    expect(smooth(1)).toBe(1);
    at(100);
    const light = must(smooth(2));
    expect(light).toBeGreaterThan(1);
    expect(light).toBeLessThan(2);
    at(200);
    expect(smooth(6)).toBe(6);
    at(2200);
    expect(smooth(1.5)).toBe(1.5);
  });

  it("answers an unchanged force within 10 ms from its cache, and resets on null", () => {
    const { smooth, at } = smoother();
    smooth(1);
    at(100);
    const first = smooth(2);
    at(105);
    expect(smooth(2)).toBe(first);
    expect(smooth(null)).toBeNull();
    at(110);
    expect(smooth(2)).toBe(2);
  });

  it("blends between 3 and 5 kgf", () => {
    const { smooth, at } = smoother();
    smooth(3);
    at(50);
    const shown = must(smooth(4));
    expect(shown).toBeGreaterThan(3);
    expect(shown).toBeLessThan(4);
  });
});

describe("brake setup helpers", () => {
  it.each([
    [30, 5, 30],
    [31, 10, 40],
    [700, 100, 700],
    [0, 5, 5],
  ])("axis for %s has steps of %s up to %s", (value, step, max) => {
    expect(axisScale(value)).toEqual({ step, max });
  });

  it.each([
    [100, 200, 25, 125],
    [140, 200, 25, 150],
    [2, 200, 5, 10],
  ])("force axis for %s kgf with limit %s", (force, limit, step, max) => {
    expect(forceAxis(force, limit)).toEqual({ step, max });
  });

  it.each([
    [{ fullFootKgf: 3.5, zeroFootKgf: 3.5 }, 4, "Your brake already needs 4.0 kgf at rest, at least the 3.5 kgf of the 100 % point: raise the 100 % point above it, or lower the preload."],
    [{ fullFootKgf: 3.5, zeroFootKgf: 3.5 }, 3, "The brake starts above its 100 % point: lower the start, or raise the 100 % point."],
    [{ fullFootKgf: 50, zeroFootKgf: 3 }, 4, null],
  ])("range %j with %s kgf at rest: %s", (range, rest, problem) => {
    expect(rangeProblem(rest, range)).toBe(problem);
  });

  it("places a load-cell force in the range", () => {
    const correction = { loadCellKgf: { start: 0, step: 10 }, footKgf: [0, 10, 20] } as unknown as BrakeCorrection;
    expect(rangeFraction(correction, { zeroFootKgf: 5, fullFootKgf: 15 }, 10)).toBe(0.5);
    expect(rangeFraction(correction, { zeroFootKgf: 5, fullFootKgf: 15 }, 30)).toBe(1);
    expect(rangeFraction(correction, { zeroFootKgf: 15, fullFootKgf: 5 }, 10)).toBe(0);
  });

  it("finds the least preload and range states", () => {
    expect(minimumPreload({ minMeasuredPreloadN: 12, minPreloadN: 10 }, 5)).toBe(12);
    expect(minimumPreload({ minPreloadN: 10 }, 5)).toBe(10);
    expect(minimumPreload(null, 5)).toBe(5);
    expect(minimumPreload(undefined)).toBe(0);
    expect([rangeState(11, 0, 10), rangeState(-1, 0, 10), rangeState(5, 0, 10)]).toEqual(["aboveMax", "belowMin", "ok"]);
  });

  const setup = { BJ: 41.256, rod: 100, springs: "HS", ptd: true, tieRodFitted: true, preload: 50, endStop: 18, faceHeight: 200, spacerMm: 0, faceTilt: 3 };
  it("describes a setup", () => {
    expect(setupSummaryRows(setup)).toEqual([
      { label: "Main springs", value: "Red + Blue" },
      { label: "Bell-crank leverage", value: "41.26 mm" },
      { label: "Tie-rod length", value: "100.0 mm" },
      { label: "Spring preload", value: "50.0 N" },
      { label: "Pad gap stage", value: "Fitted" },
      { label: "Travel end-stop", value: "18.0°" },
      { label: "Pedal face height", value: "200.0 mm" },
      { label: "Travel-limiting spacers", value: "None" },
    ]);
    const other = setupSummaryRows({ ...setup, springs: "XY", tieRodFitted: false, ptd: false, spacerMm: 6 });
    expect(other.map((r) => r.value)).toEqual(["XY", "41.26 mm", "Removed", "50.0 N", "Removed", "18.0°", "200.0 mm", "6 mm"]);
  });

  it("compares, keys and copies builds", () => {
    expect(sameBuild(setup, { ...setup, BJ: 41.2560004, faceTilt: 9 })).toBe(true);
    expect(sameBuild(setup, { ...setup, springs: "HH" })).toBe(false);
    expect(buildKey(setup)).toBe('[41.256,100,"HS",true,true,50,18,200,0]');
    expect(withBuildOf({ faceTilt: 1, BJ: 1, maxFoot: 70 }, setup)).toEqual({ ...setup, faceTilt: 1, maxFoot: 70 });
  });

  it("counts a setup without spacers named as one with none fitted, and only then", () => {
    const unnamed: Record<string, unknown> = { ...setup };
    delete unnamed.spacerMm;
    expect(sameBuild(unnamed, setup)).toBe(true);
    expect(sameBuild(setup, unnamed)).toBe(true);
    expect(sameBuild(unnamed, { ...setup, spacerMm: 4 })).toBe(false);
    expect(buildKey(unnamed)).toBe(buildKey(setup));
    expect(buildKey({ ...unnamed, spacerMm: undefined })).toBe(buildKey(setup));
    // Copied from such a setup, the build has no spacers; a page without spacers keeps none.
    expect(withBuildOf({ ...setup, spacerMm: 6 }, unnamed)).toEqual(setup);
    expect(setupSummaryRows(unnamed).at(-1)).toEqual({ label: "Travel-limiting spacers", value: "None" });
    // Completing one for keeping it names the default; a named value stays.
    expect(completeBrakeConfig({ ...unnamed })).toEqual(setup);
    expect(completeBrakeConfig({ ...setup, spacerMm: 4 }).spacerMm).toBe(4);
    expect(brakeFieldOf(unnamed, "spacerMm")).toBe(0);
    expect(brakeFieldOf(unnamed, "rod")).toBe(100);
    expect(brakeFieldOf(unnamed, "maxFoot")).toBeUndefined();
  });
});

describe("profile rules", () => {
  it.each([
    ["Short", "Short"],
    ["Exactly fifteen", "Exactly fifteen"],
    ["Sixteen letters!", "Sixteen letters"],
    ["ÄÄÄÄÄÄÄÄ", "ÄÄÄÄÄÄÄ"],
    ["12345678901234😀", "12345678901234"],
  ])("cuts %j to %j", (name, cut) => {
    expect(cutProfileName(name)).toBe(cut);
  });

  it("cleans and names profiles", () => {
    expect(cleanProfileName("  Rain ", "Dry")).toBe("Rain");
    expect(cleanProfileName("  ", "Dry")).toBeNull();
    expect(cleanProfileName("Dry ", "Dry")).toBeNull();
    expect([isDefaultProfileName(3, " Preset 3"), isDefaultProfileName(3, "Profile 3"), isDefaultProfileName(3, "Profile 4")]).toEqual([
      true,
      true,
      false,
    ]);
    expect([profileDisplayName(2, ""), profileDisplayName(2, "Rain")]).toEqual(["Profile 2", "Rain"]);
  });

  const good = { report_id: 33, ch1_offset: 0, ch1_scale: 1, ch2_offset: -5, ch2_scale: 10, ch3_offset: 7, ch3_scale: 2_147_483_647 };
  it.each([
    [good, null],
    [{ ...good, ch2_offset: 1.5 }, "Brake: the start point (1.5) is not a sensor value."],
    [{ ...good, ch1_offset: -2_147_483_649 }, "Clutch: the start point (-2147483649) is not a sensor value."],
    [{ ...good, ch3_scale: 2_147_483_648 }, "Throttle: the end point (100 %) must be above the start point (0 %)."],
    [{ ...good, ch1_scale: -1, ch3_scale: 0 }, "Clutch: the end point (100 %) must be above the start point (0 %)."],
  ])("checks the calibration %j", (config, problem) => {
    expect(checkCalibration(config)).toBe(problem);
  });

  it.each([
    [{ 0: linearCurve(), 1: linearCurve(), 2: linearCurve() }, null],
    [{ 0: linearCurve(), 1: linearCurve().slice(1), 2: linearCurve() }, "Brake: the curve must have 17 points."],
    [{ 0: linearCurve(), 1: linearCurve(), 2: [...linearCurve().slice(1), 65_536] }, "Throttle: the curve's points must be whole numbers from 0 to 65,535."],
  ])("checks the curves", (curves, problem) => {
    expect(checkCurves(curves)).toBe(problem);
  });

  it("has the linear curve and reads the background rate", () => {
    expect(linearCurve()).toEqual(Array.from({ length: 17 }, (_, i) => Math.round((i / 16) * 65_535)));
    const store = (value: string | null) => ({ getItem: () => value });
    expect([store(null), store("0"), store("30"), store("10"), store("60"), store("x")].map(readBackgroundRefreshHz)).toEqual([
      10, 0, 30, 10, 10, 10,
    ]);
    expect(
      readBackgroundRefreshHz({
        getItem: () => {
          throw new Error("denied");
        },
      }),
    ).toBe(10);
  });
});
