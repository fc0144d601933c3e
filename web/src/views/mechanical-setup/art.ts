/**
 * The part art of the three pedals: for every part group its outline (closed polylines, holes by
 * the even-odd rule) and its decor lines, in the pedal's own coordinates with y pointing up.
 * Where each group sits comes from the solver; the shapes are fixed here.
 */
import type { PedalKind } from "@/features/configurator";

export interface PartArt {
  outline: string;
  decor: string;
}

type Point = readonly [number, number];

const f = (n: number) => n.toFixed(3);
const poly = (points: readonly Point[]) => `M${points.map(([x, y]) => `${f(x)} ${f(y)}`).join(" L")} Z`;
const rect = (x: number, y: number, w: number, h: number) => poly([[x, y], [x + w, y], [x + w, y + h], [x, y + h]]);

/** A bar of width `w` from one point to another. */
function bar(a: Point, b: Point, w: number): string {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const length = Math.hypot(dx, dy) || 1;
  const nx = (-dy / length) * (w / 2);
  const ny = (dx / length) * (w / 2);
  return poly([[a[0] + nx, a[1] + ny], [b[0] + nx, b[1] + ny], [b[0] - nx, b[1] - ny], [a[0] - nx, a[1] - ny]]);
}

/** A ring: an outer and an inner square, the inner one a hole. */
const ring = (x: number, y: number, r: number) => `${rect(x - r, y - r, 2 * r, 2 * r)} ${rect(x - r / 2, y - r / 2, r, r)}`;

/** Zig-zag coil lines along a bar. */
function coil(a: Point, b: Point, w: number, turns: number): string {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const length = Math.hypot(dx, dy) || 1;
  const nx = (-dy / length) * (w / 2);
  const ny = (dx / length) * (w / 2);
  const points: Point[] = [];
  for (let i = 0; i <= turns * 2; i++) {
    const t = i / (turns * 2);
    const side = i % 2 === 0 ? 1 : -1;
    points.push([a[0] + dx * t + nx * side, a[1] + dy * t + ny * side]);
  }
  return `M${points.map(([x, y]) => `${f(x)} ${f(y)}`).join(" L")}`;
}

const line = (a: Point, b: Point) => `M${f(a[0])} ${f(a[1])} L${f(b[0])} ${f(b[1])}`;
const part = (outline: string, decor = ""): PartArt => ({ outline, decor });

// Shared positions of the three pedals: pivot at the front of the base, face at the arm's top.
const PIVOT: Point = [0, 12];
const FACE_TOP: Point = [128, 196];
const SPRING_LOW: Point = [40, 8];
const SPRING_HIGH: Point = [78, 110];
const SPRING_MID: Point = [59, 59];

const common = {
  gBase: part(`${rect(-30, -8, 230, 10)} ${rect(150, -6, 20, 6)}`, line([-25, -3], [195, -3])),
  gBaseFront: part(rect(-10, 2, 22, 18), line([-6, 8], [8, 8])),
  gFoot: part(`${rect(-36, -22, 22, 14)} ${rect(182, -22, 22, 14)}`),
  gEndStop: part(rect(150, 2, 12, 14), line([152, 9], [160, 9])),
  gArm: part(`${bar(PIVOT, FACE_TOP, 14)} ${ring(PIVOT[0], PIVOT[1], 6)}`, line([8, 22], [120, 186])),
  gFaceRear: part(bar([112, 180], [150, 214], 10)),
  gFaceFront: part(bar([108, 186], [146, 220], 6), `${line([116, 192], [140, 214])}`),
  gSpringRodArt: part(bar(SPRING_LOW, SPRING_HIGH, 3)),
  gSpringThumbnut: part(bar([42, 14], [46, 24], 12)),
  gSpringSeatLinearBearing: part(bar([72, 94], [78, 110], 14), line([70, 100], [80, 104])),
  gSpringSeatLinearBearingFront: part(bar([73, 98], [77, 108], 8)),
};

const springPair = (name: string, a: Point, b: Point, w: number): Record<string, PartArt> => ({
  [`${name}Rear`]: part(bar(a, b, w), coil(a, b, w, 6)),
  [`${name}Front`]: part("", coil([a[0] + 1, a[1] + 1], [b[0] + 1, b[1] + 1], w, 6)),
});

const BRAKE: Record<string, PartArt> = {
  ...common,
  gTieLeftRod: part(bar([20, 40], [60, 60], 4)),
  gTieRightRodBehind: part(bar([60, 60], [96, 78], 4)),
  gTieRightRodFront: part(bar([62, 61], [96, 78], 2.5)),
  gTieLongAdjuster: part(bar([52, 55], [70, 64], 8)),
  gTieShortAdjuster: part(bar([55, 57], [65, 62], 8)),
  gBellBehind: part(poly([[90, 60], [112, 70], [104, 96], [88, 84]])),
  gBellFront: part(`${ring(100, 76, 5)}`, line([92, 66], [106, 90])),
  gSpringLowerSep: part(bar([47, 26], [50, 34], 14)),
  gSpringMainSep: part(bar([58, 56], [61, 64], 14)),
  gSpringPTDSpacer: part(bar([66, 78], [68, 84], 10)),
  ...springPair("gSpringMain1Red", [48, 30], [59, 60], 12),
  ...springPair("gSpringMain1Blue", [48, 30], [59, 60], 12),
  ...springPair("gSpringMain2Red", [60, 62], [70, 90], 12),
  ...springPair("gSpringMain2Blue", [60, 62], [70, 90], 12),
  ...springPair("gSpringPTD", [70, 90], [74, 100], 9),
};

const THROTTLE: Record<string, PartArt> = {
  ...common,
  gSpringPivotScrew: part(ring(SPRING_LOW[0], SPRING_LOW[1], 4)),
  gSpringRear: part(bar([44, 20], SPRING_MID, 12), coil([44, 20], SPRING_MID, 12, 8)),
  gSpringFront: part("", coil([45, 21], [SPRING_MID[0] + 1, SPRING_MID[1] + 1], 12, 8)),
};

const CLUTCH: Record<string, PartArt> = {
  ...common,
  // The clutch's base plate rises into a side cheek in front of the arm's pivot and the spring's
  // lower end: drawn solid it hides them, and "Transparent" lets them show through.
  gBase: part(
    `${common.gBase.outline} ${poly([[-16, 2], [62, 2], [56, 30], [-10, 30]])}`,
    `${common.gBase.decor} ${line([-3, 12], [3, 12])} ${line([0, 9], [0, 15])} ${line([37, 8], [43, 8])} ${line([40, 5], [40, 11])}`,
  ),
  gTieUpperRod: part(bar([30, 80], [90, 120], 4)),
  gTieLowerRod: part(bar([30, 80], [20, 30], 4)),
  gTieUpperRodFront: part(bar([86, 118], [92, 122], 7)),
  gSpringLightRear: part(bar([44, 20], SPRING_MID, 12), coil([44, 20], SPRING_MID, 12, 7)),
  gSpringLightFront: part("", coil([45, 21], [SPRING_MID[0] + 1, SPRING_MID[1] + 1], 12, 7)),
  gSpringDarkRear: part(bar([44, 20], SPRING_MID, 12), coil([44, 20], SPRING_MID, 12, 9)),
  gSpringDarkFront: part("", coil([45, 21], [SPRING_MID[0] + 1, SPRING_MID[1] + 1], 12, 9)),
};

export const PART_ART: Record<PedalKind, Record<string, PartArt>> = { brake: BRAKE, throttle: THROTTLE, clutch: CLUTCH };

/** The clutch's cam plates, one per cam profile, each with its roller hole. */
export const CAM_ART: Record<string, PartArt> = {
  Standard: part(`${poly([[96, 120], [124, 126], [128, 150], [100, 146]])} ${rect(108, 132, 8, 8)}`),
  Alternative: part(`${poly([[96, 118], [126, 122], [124, 152], [98, 150]])} ${rect(106, 130, 10, 10)}`),
};

/** The brake's clip shapes, in brake coordinates. */
export const BRAKE_CLIPS: Record<string, string> = {
  clipSpringNutSeat: poly([[30, 10], [60, 4], [64, 30], [34, 36]]),
  clipSpringMainSep: poly([[46, 50], [72, 46], [74, 70], [48, 74]]),
  clipSpringLowerSep: poly([[36, 20], [62, 16], [64, 40], [38, 44]]),
  clipSpringPTDSpacer: poly([[56, 72], [80, 68], [82, 90], [58, 94]]),
};

/** Thread lines of the tie-rod ends: two short strokes, placed by the solver. */
export const THREAD_LINES = `${line([-3, -2], [3, 2])} ${line([-3, 2], [3, -2])}`;

/** The clutch drawing's shift inside the common view box; its base and feet stay inside it. */
export const CLUTCH_OFFSET = "translate(2 0)";
