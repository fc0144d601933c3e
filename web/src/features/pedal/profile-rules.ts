/** Rules for profile names, calibrations and curves, shared by the editor and the profile import. */
import type { CalibrationConfig, CurveSet } from "@/features/pedal/types";

export const SLOT_COUNT = 10;
export const CURVE_POINTS = 17;
export const CURVE_MAX = 65_535;
export const MAX_NAME_BYTES = 15;

/** The linear curve: point i is round(i / 16 x 65535). */
export function linearCurve(): number[] {
  return Array.from({ length: CURVE_POINTS }, (_, i) => Math.round((i / (CURVE_POINTS - 1)) * CURVE_MAX));
}

export function linearCurves(): CurveSet {
  return { 0: linearCurve(), 1: linearCurve(), 2: linearCurve() };
}

const encoder = new TextEncoder();

/** The longest run of whole characters from the start whose UTF-8 form fits in 15 bytes. */
export function cutProfileName(text: string): string {
  let bytes = 0;
  let cut = "";
  for (const char of text) {
    bytes += encoder.encode(char).length;
    if (bytes > MAX_NAME_BYTES) break;
    cut += char;
  }
  return cut;
}

/** The trimmed name, or null when it is empty or the current name. */
export function cleanProfileName(text: string, current: string): string | null {
  const trimmed = text.trim();
  return trimmed === "" || trimmed === current ? null : trimmed;
}

export function defaultProfileName(slot: number): string {
  return `Profile ${slot}`;
}

export function isDefaultProfileName(slot: number, name: string | null | undefined): boolean {
  const trimmed = (name ?? "").trim();
  return trimmed === "" || trimmed === `Profile ${slot}` || trimmed === `Preset ${slot}`;
}

export function profileDisplayName(slot: number, name: string | null | undefined): string {
  return isDefaultProfileName(slot, name) ? defaultProfileName(slot) : (name as string);
}

const CHANNELS = [
  ["ch1", "Clutch"],
  ["ch2", "Brake"],
  ["ch3", "Throttle"],
] as const;

const INT32_MIN = -2_147_483_648;
const INT32_MAX = 2_147_483_647;

/** The problem of one channel's calibration start point and span, or null. */
export function calibrationValuesProblem(offset: unknown, scale: unknown): string | null {
  if (typeof offset !== "number" || !Number.isInteger(offset) || offset < INT32_MIN || offset > INT32_MAX) {
    return `the start point (${String(offset)}) is not a sensor value.`;
  }
  if (typeof scale !== "number" || !Number.isInteger(scale) || scale <= 0 || scale > INT32_MAX) {
    return "the end point (100 %) must be above the start point (0 %).";
  }
  return null;
}

/** The problem of one channel's curve, or null. */
export function curveProblem(curve: unknown): string | null {
  if (!Array.isArray(curve) || curve.length !== CURVE_POINTS) {
    return `the curve must have ${CURVE_POINTS} points.`;
  }
  if (!curve.every((point) => typeof point === "number" && Number.isInteger(point) && point >= 0 && point <= CURVE_MAX)) {
    return "the curve's points must be whole numbers from 0 to 65,535.";
  }
  return null;
}

/** The first problem of a calibration, as "<Channel>: <problem>", or null. */
export function checkCalibration(config: CalibrationConfig | Record<string, unknown>): string | null {
  const record = config as Record<string, unknown>;
  for (const [channel, name] of CHANNELS) {
    const problem = calibrationValuesProblem(record[`${channel}_offset`], record[`${channel}_scale`]);
    if (problem) return `${name}: ${problem}`;
  }
  return null;
}

/** The first problem of a set of curves, as "<Channel>: <problem>", or null. */
export function checkCurves(curves: CurveSet | Record<string, unknown>): string | null {
  const record = curves as Record<string, unknown>;
  for (const [index, [, name]] of CHANNELS.entries()) {
    const problem = curveProblem(record[index]);
    if (problem) return `${name}: ${problem}`;
  }
  return null;
}

const FIELDS = ["ch1_offset", "ch1_scale", "ch2_offset", "ch2_scale", "ch3_offset", "ch3_scale"] as const;

export function sameCalibration(a: CalibrationConfig, b: CalibrationConfig): boolean {
  return FIELDS.every((field) => a[field] === b[field]);
}

function sameCurve(a: number[] | undefined, b: number[] | undefined): boolean {
  if (!a || !b) return false;
  return a.length === b.length && a.every((point, i) => point === b[i]);
}

export function sameCurves(a: CurveSet, b: CurveSet): boolean {
  return sameCurve(a[0], b[0]) && sameCurve(a[1], b[1]) && sameCurve(a[2], b[2]);
}

/** Whether the edits differ from what the pedal holds for the loaded profile. */
export function editsDiffer(
  config: CalibrationConfig | null,
  saved: CalibrationConfig | null,
  curves: CurveSet,
  savedCurves: CurveSet,
): boolean {
  if (!config || !saved) return false;
  return !sameCalibration(config, saved) || !sameCurves(curves, savedCurves);
}
