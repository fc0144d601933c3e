/** Where the parts of a curve drawing go, in the 0-100 box of its SVG (y grows downwards). */
import { CURVE_TOP } from "@/features/curves";

export const xOf = (index: number, last: number) => (index / last) * 100;
export const yOf = (value: number) => 100 - (value / CURVE_TOP) * 100;
export const GRID = Array.from({ length: 11 }, (_, i) => i * 10);
export const AXIS_TICKS = [0, 25, 50, 75, 100];

export interface Point {
  x: number;
  y: number;
}

/** A box in the drawing: its top left corner and its size. */
export interface Box extends Point {
  width: number;
  height: number;
}

/** What the live marker's label must stay clear of: the nodes' handles (their largest, focused size and stroke). */
export const NODE_CLEARANCE = 2.6;
/** The live marker's dot, with its stroke. */
export const DOT_CLEARANCE = 2;
const GAP = 2;
const SCAN_STEP = 2;

function clearOf(box: Box, centre: Point, radius: number): boolean {
  const dx = Math.max(box.x - centre.x, 0, centre.x - (box.x + box.width));
  const dy = Math.max(box.y - centre.y, 0, centre.y - (box.y + box.height));
  return dx * dx + dy * dy >= radius * radius;
}

const inDrawing = (box: Box): Box => ({
  ...box,
  x: Math.min(Math.max(box.x, 0), 100 - box.width),
  y: Math.min(Math.max(box.y, 0), 100 - box.height),
});

/**
 * Where the live marker's label (a box of `size`) goes beside its dot, inside the drawing and
 * clear of every node: below right or above left of the dot first (a curve never falls, so its
 * nodes lie above right and below left of any point on it), then the other two corners, then the
 * free place nearest the dot. Answers the box's top left corner.
 */
export function markerLabelSpot(dot: Point, nodes: readonly Point[], size: { width: number; height: number }): Point {
  const { width, height } = size;
  const clear = (box: Box) => clearOf(box, dot, DOT_CLEARANCE) && nodes.every((node) => clearOf(box, node, NODE_CLEARANCE));
  const corners: Box[] = [
    { x: dot.x + GAP, y: dot.y + GAP, width, height },
    { x: dot.x - GAP - width, y: dot.y - GAP - height, width, height },
    { x: dot.x + GAP, y: dot.y - GAP - height, width, height },
    { x: dot.x - GAP - width, y: dot.y + GAP, width, height },
  ].map(inDrawing);
  const corner = corners.find(clear);
  if (corner) return { x: corner.x, y: corner.y };
  let best: Box | null = null;
  let bestDistance = Infinity;
  for (let y = 0; y <= 100 - height; y += SCAN_STEP) {
    for (let x = 0; x <= 100 - width; x += SCAN_STEP) {
      const box = { x, y, width, height };
      const distance = Math.hypot(x + width / 2 - dot.x, y + height / 2 - dot.y);
      if (distance < bestDistance && clear(box)) {
        best = box;
        bestDistance = distance;
      }
    }
  }
  // A drawing with no free place at all keeps the first corner.
  const chosen = best ?? (corners[0] as Box);
  return { x: chosen.x, y: chosen.y };
}
