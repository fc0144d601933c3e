import { describe, expect, it } from "vitest";
import { curveValueAt } from "@/features/calibration";
import { NODE_COUNTS, nodeIndices, presetCurve } from "@/features/curves";
import { DOT_CLEARANCE, markerLabelSpot, NODE_CLEARANCE, xOf, yOf, type Point } from "@/views/calibration-curves/curve-drawing";

// The live marker's label at its longest, "OUT: 100% IN: 100%", in the editor's font.
const SIZE = { width: 18 * 1.8, height: 3.15 };

const CURVES: [string, (nodes: number[]) => number[]][] = [
  ["linear", (nodes) => presetCurve("linear", 1.5, nodes)],
  ["progressive", (nodes) => presetCurve("exp", 3, nodes)],
  ["degressive", (nodes) => presetCurve("log", 3, nodes)],
  ["s-curve", (nodes) => presetCurve("s-curve", 4, nodes)],
  ["flat at the bottom, then a step", () => Array.from({ length: 17 }, (_, i) => (i < 12 ? 0 : 65_535))],
  ["flat at the top", () => Array.from({ length: 17 }, (_, i) => (i === 0 ? 0 : 65_535))],
];

function distanceToBox(box: Point & typeof SIZE, point: Point): number {
  const dx = Math.max(box.x - point.x, 0, point.x - (box.x + box.width));
  const dy = Math.max(box.y - point.y, 0, point.y - (box.y + box.height));
  return Math.hypot(dx, dy);
}

describe("the live marker's label in the curve editor", () => {
  it("sits below right of the dot where nothing is in the way", () => {
    const nodes = nodeIndices(17);
    const curve = presetCurve("linear", 1.5, nodes);
    const handles = nodes.map((i) => ({ x: xOf(i, 16), y: yOf(curve[i] ?? 0) }));
    expect(markerLabelSpot({ x: 50, y: 50 }, handles, SIZE)).toEqual({ x: 52, y: 52 });
  });

  describe.each(CURVES)("on a %s curve", (_, make) => {
    it.each(NODE_COUNTS.map((count) => [count]))("with %d nodes, stays inside the drawing and clear of every node and of its dot, wherever the pedal is", (count) => {
      const nodes = nodeIndices(count);
      const curve = make(nodes);
      const handles = nodes.map((i) => ({ x: xOf(i, 16), y: yOf(curve[i] ?? 0) }));
      for (let input = 0; input <= 100; input += 2.5) {
        const dot = { x: input, y: yOf(curveValueAt(curve, input / 100)) };
        const box = { ...markerLabelSpot(dot, handles, SIZE), ...SIZE };
        const where = `pedal at ${input} %: label at ${box.x.toFixed(1)}, ${box.y.toFixed(1)}`;
        expect(box.x, where).toBeGreaterThanOrEqual(0);
        expect(box.y, where).toBeGreaterThanOrEqual(0);
        expect(box.x + box.width, where).toBeLessThanOrEqual(100);
        expect(box.y + box.height, where).toBeLessThanOrEqual(100);
        expect(distanceToBox(box, dot), where).toBeGreaterThanOrEqual(DOT_CLEARANCE);
        for (const handle of handles) expect(distanceToBox(box, handle), `${where}, node at ${handle.x}`).toBeGreaterThanOrEqual(NODE_CLEARANCE);
      }
    });
  });
});
