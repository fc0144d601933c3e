/**
 * Response curves: 17 outputs 0-65,535 at the inputs 0/16 ... 16/16. The editor works on a set of
 * control nodes (5, 9 or 17); the points between nodes lie on straight lines.
 */
import { clamp } from "@/lib/number-text";

export const POINTS = 17;
export const LAST = POINTS - 1;
export const CURVE_TOP = 65_535;
export const NUDGE_STEP = 655;

export const NODE_COUNTS = [5, 9, 17] as const;
export type NodeCount = (typeof NODE_COUNTS)[number];
export const DEFAULT_NODE_COUNT: NodeCount = 17;

export const SMOOTHING = { off: 0, low: 0.8, medium: 2, high: 5 } as const;
export type Smoothing = keyof typeof SMOOTHING;
export const DEFAULT_SMOOTHING: Smoothing = "medium";

export const FACTOR_MIN = 1;
export const FACTOR_MAX = 10;
export const DEFAULT_FACTOR = 1.5;

export type Preset = "custom" | "linear" | "exp" | "log" | "s-curve";
export const PRESET_LABELS: Record<Exclude<Preset, "custom">, string> = {
  linear: "Linear",
  exp: "Progressive",
  log: "Degressive",
  "s-curve": "S-Curve",
};
/** The presets whose shape depends on the factor. */
export const SHAPED_PRESETS: readonly Preset[] = ["exp", "log", "s-curve"];

/** The curve indices of the nodes of a set: node k of n sits at k x 16 / (n - 1). */
export function nodeIndices(count: NodeCount): number[] {
  return Array.from({ length: count }, (_, k) => (k * LAST) / (count - 1));
}

export interface EditOptions {
  nodes: readonly number[];
  /** The width of the bell with which a moved node pulls the others (0: it pulls none). */
  smoothing: number;
  /** The end nodes stay where they are. */
  anchors: boolean;
}

export const isAnchor = (index: number) => index === 0 || index === LAST;

/** Every point between two nodes on the straight line joining them; node values stay. */
export function fillBetweenNodes(curve: readonly number[], nodes: readonly number[]): number[] {
  const out = [...curve];
  for (let n = 0; n + 1 < nodes.length; n++) {
    const a = nodes[n] as number;
    const b = nodes[n + 1] as number;
    const va = out[a] as number;
    const vb = out[b] as number;
    for (let j = 1; j < b - a; j++) out[a + j] = Math.round(va + ((vb - va) * j) / (b - a));
  }
  return out;
}

function shape(preset: Preset, t: number, k: number): number {
  switch (preset) {
    case "exp":
      return t ** k;
    case "log":
      return 1 - (1 - t) ** k;
    case "s-curve":
      return t < 0.5 ? 0.5 * (2 * t) ** k : 1 - 0.5 * (2 * (1 - t)) ** k;
    default:
      return t;
  }
}

/** A preset's curve with factor k, kept at the nodes and straight between them. */
export function presetCurve(preset: Exclude<Preset, "custom">, k: number, nodes: readonly number[]): number[] {
  const full = Array.from({ length: POINTS }, (_, i) => Math.round(shape(preset, i / LAST, k) * CURVE_TOP));
  return fillBetweenNodes(full, nodes);
}

/**
 * Moves the node at curve index `index` to `target`, pulling the other nodes along a bell of
 * the smoothing width, then restores the order outwards from the moved node and fills between.
 * An index that is not a node leaves the curve as it is.
 */
export function moveNode(curve: readonly number[], index: number, target: number, options: EditOptions): number[] {
  const { nodes, smoothing, anchors } = options;
  const m = nodes.indexOf(index);
  if (m < 0) return [...curve];
  const out = [...curve];
  const value = clamp(Math.round(target), 0, CURVE_TOP);
  const delta = value - (curve[index] as number);
  if (smoothing > 0) {
    nodes.forEach((node, j) => {
      if (j === m || (anchors && isAnchor(node))) return;
      const pull = Math.exp(-((j - m) ** 2) / (2 * smoothing));
      out[node] = clamp(Math.round((curve[node] as number) + delta * pull), 0, CURVE_TOP);
    });
  }
  out[index] = value;
  for (let j = m - 1; j >= 0; j--) {
    const node = nodes[j] as number;
    const right = out[nodes[j + 1] as number] as number;
    if ((out[node] as number) > right) out[node] = right;
  }
  for (let j = m + 1; j < nodes.length; j++) {
    const node = nodes[j] as number;
    const left = out[nodes[j - 1] as number] as number;
    if ((out[node] as number) < left) out[node] = left;
  }
  return fillBetweenNodes(out, nodes);
}

/** Whether a node may be dragged, nudged or focused. */
export function isMovable(index: number, options: Pick<EditOptions, "nodes" | "anchors">): boolean {
  return options.nodes.includes(index) && !(options.anchors && isAnchor(index));
}

/** ArrowUp (+1) or ArrowDown (-1) on a node: 655 up or down, within 0..65,535. */
export function nudgeNode(curve: readonly number[], index: number, direction: 1 | -1, options: EditOptions): number[] {
  if (!isMovable(index, options)) return [...curve];
  return moveNode(curve, index, clamp((curve[index] as number) + direction * NUDGE_STEP, 0, CURVE_TOP), options);
}

const coordinate = (n: number) => String(Math.round(n * 1000) / 1000);

/** The curve as a drawing path over a 0-100 box. */
export function curvePath(curve: readonly number[]): string {
  const last = curve.length - 1;
  return curve
    .map((value, i) => `${i === 0 ? "M" : "L"} ${coordinate((i / last) * 100)} ${coordinate(100 - (value / CURVE_TOP) * 100)}`)
    .join(" ");
}

/** The path of the area under the curve. */
export function curveAreaPath(curve: readonly number[]): string {
  return `${curvePath(curve)} L 100 100 L 0 100 Z`;
}

export function isLinearCurve(curve: readonly number[]): boolean {
  const last = curve.length - 1;
  return curve.every((value, i) => Math.abs(value - (i / last) * CURVE_TOP) <= 1);
}

export function sameCurve(a: readonly number[], b: readonly number[]): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

/** The output a pointer's height gives: the top of the area 65,535, its bottom 0. */
export function valueAtHeight(y: number, top: number, height: number): number {
  if (height <= 0) return 0;
  return Math.round((1 - clamp((y - top) / height, 0, 1)) * CURVE_TOP);
}

export const percentText = (fraction: number) => `${Math.round(fraction * 100)}%`;
