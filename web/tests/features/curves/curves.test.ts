import { describe, expect, it } from "vitest";
import {
  applyBarState,
  applyButtonText,
  curveAreaPath,
  curvePath,
  fillBetweenNodes,
  isLinearCurve,
  isMovable,
  moveNode,
  nodeIndices,
  nudgeNode,
  presetCurve,
  SMOOTHING,
  valueAtHeight,
  type ApplyBarInputs,
  type EditOptions,
} from "@/features/curves";

const at = (curve: readonly number[], i: number) => curve[i] ?? Number.NaN;
const linear = () => Array.from({ length: 17 }, (_, i) => Math.round((i / 16) * 65535));
const all = nodeIndices(17);
const medium: EditOptions = { nodes: all, smoothing: SMOOTHING.medium, anchors: true };
const stiff: EditOptions = { nodes: all, smoothing: SMOOTHING.off, anchors: true };

describe("control nodes", () => {
  it.each([
    [5, [0, 4, 8, 12, 16]],
    [9, [0, 2, 4, 6, 8, 10, 12, 14, 16]],
    [17, Array.from({ length: 17 }, (_, i) => i)],
  ] as const)("%d nodes sit at %j", (count, indices) => {
    expect(nodeIndices(count)).toEqual(indices);
  });

  it("fills every point between two nodes on the line joining them", () => {
    const curve = Array(17).fill(0);
    curve[4] = 1000;
    curve[8] = 1001;
    expect(fillBetweenNodes(curve, nodeIndices(5)).slice(0, 9)).toEqual([0, 250, 500, 750, 1000, 1000, 1001, 1001, 1001]);
  });
});

describe("preset curves", () => {
  it('"Progressive" with factor 1.5 is round(65,535 x (i/16)^1.5)', () => {
    const curve = presetCurve("exp", 1.5, all);
    expect(curve.slice(0, 3)).toEqual([0, 1024, 2896]);
    expect(curve[16]).toBe(65535);
    expect(curve).toEqual(Array.from({ length: 17 }, (_, i) => Math.round(65535 * (i / 16) ** 1.5)));
  });

  it("with 5 nodes only the node values follow the formula and the rest lie on straight lines", () => {
    const curve = presetCurve("exp", 1.5, nodeIndices(5));
    const formula = (i: number) => Math.round(65535 * (i / 16) ** 1.5);
    for (const node of [0, 4, 8, 12, 16]) expect(curve[node]).toBe(formula(node));
    for (const [a, b] of [[0, 4], [4, 8], [8, 12], [12, 16]] as const) {
      for (let j = 1; j < 4; j++) expect(curve[a + j]).toBe(Math.round(formula(a) + ((formula(b) - formula(a)) * j) / 4));
    }
    expect(curve[2]).not.toBe(formula(2));
  });

  it.each([
    ["linear", 3, (t: number) => t],
    ["log", 2, (t: number) => 1 - (1 - t) ** 2],
    ["s-curve", 2, (t: number) => (t < 0.5 ? 0.5 * (2 * t) ** 2 : 1 - 0.5 * (2 * (1 - t)) ** 2)],
  ] as const)("%s with factor %d", (preset, k, f) => {
    expect(presetCurve(preset, k, all)).toEqual(Array.from({ length: 17 }, (_, i) => Math.round(f(i / 16) * 65535)));
  });
});

describe("moving a node", () => {
  it("with medium smoothing pulls the direct neighbours of the middle node by about exp(-1/4) of the move; the anchors stay", () => {
    const start = linear();
    const moved = moveNode(start, 8, at(start, 8) + 10_000, medium);
    expect(moved[8]).toBe(at(start, 8) + 10_000);
    expect(at(moved, 7) - at(start, 7)).toBe(Math.round(10_000 * Math.exp(-1 / 4)));
    expect(at(moved, 9) - at(start, 9)).toBe(7788);
    expect(at(moved, 6) - at(start, 6)).toBe(Math.round(10_000 * Math.exp(-4 / 4)));
    expect([moved[0], moved[16]]).toEqual([0, 65535]);
  });

  it("without anchors the ends are pulled too", () => {
    const start = linear();
    const moved = moveNode(start, 8, at(start, 8) + 10_000, { ...medium, anchors: false });
    expect(moved[0]).toBe(Math.round(10_000 * Math.exp(-64 / 4)));
    expect(moved[16]).toBe(65535);
  });

  it("below its left neighbour lowers every higher node to its left, anchors included", () => {
    const start = [1000, ...linear().slice(1)];
    const moved = moveNode(start, 6, 500, stiff);
    expect(moved.slice(0, 7)).toEqual([500, 500, 500, 500, 500, 500, 500]);
    expect(moved.slice(7)).toEqual(start.slice(7));
  });

  it("above its right neighbour raises every lower node to its right", () => {
    const start = linear();
    const moved = moveNode(start, 10, 60_000, stiff);
    expect(moved.slice(10, 17)).toEqual([60_000, 60_000, 60_000, 60_000, 60_000, 61_439, 65_535]);
  });

  it("stays within 0..65,535 and ignores an index that is not a node", () => {
    expect(moveNode(linear(), 8, 99_999, stiff)[8]).toBe(65535);
    expect(moveNode(linear(), 8, -5, stiff)[8]).toBe(0);
    expect(moveNode(linear(), 3, 0, { ...stiff, nodes: nodeIndices(5) })).toEqual(linear());
  });

  it("fills between nodes of a smaller set", () => {
    const moved = moveNode(linear(), 8, 40_000, { ...stiff, nodes: nodeIndices(5) });
    expect(moved[6]).toBe(Math.round(16384 + ((40_000 - 16384) * 2) / 4));
  });
});

describe("nudging", () => {
  it.each([
    ["up by 655", 8, 1, 20_000, 20_655],
    ["down by 655", 8, -1, 20_000, 19_345],
    ["up at 65,000 to 65,535", 15, 1, 65_000, 65_535],
    ["down at 300 to 0", 1, -1, 300, 0],
  ] as const)("%s", (_, index, direction, from, to) => {
    const curve = linear();
    curve[index] = from;
    expect(nudgeNode(curve, index, direction, stiff)[index]).toBe(to);
  });

  it("leaves the anchors alone while anchors are on", () => {
    expect(nudgeNode(linear(), 0, 1, stiff)).toEqual(linear());
    expect(nudgeNode(linear(), 16, -1, stiff)).toEqual(linear());
    expect(isMovable(0, stiff)).toBe(false);
    expect(isMovable(16, stiff)).toBe(false);
    expect(isMovable(0, { ...stiff, anchors: false })).toBe(true);
    expect(isMovable(3, { ...stiff, nodes: nodeIndices(5) })).toBe(false);
  });
});

describe("drawing", () => {
  it("draws a path over a 0-100 box", () => {
    expect(curvePath([0, 32768, 65535])).toBe("M 0 100 L 50 49.999 L 100 0");
    expect(curveAreaPath([0, 65535])).toBe("M 0 100 L 100 0 L 100 100 L 0 100 Z");
  });

  it.each([
    ["the linear curve", linear(), true],
    ["a point within 1 of the line", linear().map((v, i) => (i === 5 ? v - 1 : v)), true],
    ["a point more than 1 off the line", linear().map((v, i) => (i === 5 ? v + 1 : v)), false],
    ["a progressive curve", presetCurve("exp", 1.5, all), false],
  ])("isLinearCurve: %s", (_, curve, linearOrNot) => {
    expect(isLinearCurve(curve)).toBe(linearOrNot);
  });

  it.each([
    [100, 65535],
    [80, 65535],
    [300, 0],
    [400, 0],
    [200, 32768],
  ])("a pointer at height %d over a 200 px area from 100 gives %d", (y, value) => {
    expect(valueAtHeight(y, 100, 200)).toBe(value);
  });
});

describe("the apply bar", () => {
  const base: ApplyBarInputs = { connectionStatus: "connected", status: "idle", isDirty: false, activeSlot: 1, loadedSlot: 1 };
  it.each([
    ["saving", { status: "saving" }, "applying"],
    ["saving while the pedal drops", { status: "saving", connectionStatus: "disconnected" }, "applying"],
    ["not connected", { connectionStatus: "connecting", isDirty: true }, "idle"],
    ["unapplied edits", { isDirty: true }, "apply"],
    ["another slot loaded than the active one", { loadedSlot: 3 }, "apply"],
    ["a failed apply without edits", { status: "error" }, "apply"],
    ["a successful apply", { status: "saved" }, "applied"],
    ["nothing to do", {}, "upToDate"],
  ] as const)("%s", (_, change, state) => {
    expect(applyBarState({ ...base, ...change })).toBe(state);
  });

  it.each([
    ["applying", "Applying to Board..."],
    ["applied", "Applied Successfully"],
    ["upToDate", "Applied"],
    ["apply", "Apply Configuration (P3: MY SETUP)"],
  ] as const)("the button reads for %s", (state, text) => {
    expect(applyButtonText(state, 3, "My setup")).toBe(text);
  });
});
