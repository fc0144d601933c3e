/**
 * Helpers of the Mechanical Setup page around a brake setup: chart axes, the brake range's
 * problem texts, and comparing, fingerprinting and describing a brake's mechanical setup.
 */
import { footAtLoadCell, type BrakeCorrection } from "@/features/brake/brake-model";
import { isKeptCorrectionEntry, KEPT_BRAKE_CORRECTION_KEY, readValid } from "@/features/brake/brake-storage";
import { brakeFieldOf } from "@/features/brake/brake-validation";
import { isFiniteNumber, type JsonRecord } from "@/lib/records";
import { pageStorage } from "@/lib/key-store";

/** The fields that make a brake's mechanical build, in the order they are compared and keyed. */
export const BUILD_FIELDS = [
  "BJ",
  "rod",
  "springs",
  "ptd",
  "tieRodFitted",
  "preload",
  "endStop",
  "faceHeight",
  "spacerMm",
] as const;

export type BrakeBuild = Record<(typeof BUILD_FIELDS)[number], unknown>;

/** The least preload the solver reports, else a fallback, else 0. */
export function minimumPreload(limits: JsonRecord | null | undefined, fallback?: number | null): number {
  if (isFiniteNumber(limits?.minMeasuredPreloadN)) return limits.minMeasuredPreloadN;
  if (isFiniteNumber(limits?.minPreloadN)) return limits.minPreloadN;
  return isFiniteNumber(fallback) ? fallback : 0;
}

export function rangeState(value: number, min: number, max: number): "aboveMax" | "belowMin" | "ok" {
  if (value > max) return "aboveMax";
  if (value < min) return "belowMin";
  return "ok";
}

export const AXIS_STEPS = [5, 10, 25, 50, 100] as const;
const FORCE_AXIS_TOP = 150;

/** A round axis for a value: at most six steps of a round size. */
export function axisScale(value: number, steps: readonly number[] = AXIS_STEPS): { step: number; max: number } {
  const step = steps.find((s) => value / s <= 6) ?? (steps[steps.length - 1] as number);
  return { step, max: Math.max(step, Math.ceil(value / step - 0.000000001) * step) };
}

/** The force axis for a chart up to `forceKgf`, never above 150 kgf. */
export function forceAxis(forceKgf: number, limitKgf: number): { step: number; max: number } {
  let n = Math.max(1.25 * forceKgf, forceKgf + 5, 10);
  n = Math.min(n, FORCE_AXIS_TOP, Math.max(limitKgf, Math.min(forceKgf, FORCE_AXIS_TOP)));
  const scale = axisScale(n);
  return { step: scale.step, max: Math.min(scale.max, FORCE_AXIS_TOP) };
}

export interface FootRange {
  zeroFootKgf: number;
  fullFootKgf: number;
}

/** Why a brake range cannot work, or null while it can. */
export function rangeProblem(restFootKgf: number, range: FootRange): string | null {
  if (range.fullFootKgf > range.zeroFootKgf) return null;
  if (restFootKgf >= range.fullFootKgf) {
    return `Your brake already needs ${restFootKgf.toFixed(1)} kgf at rest, at least the ${range.fullFootKgf.toFixed(1)} kgf of the 100 % point: raise the 100 % point above it, or lower the preload.`;
  }
  return "The brake starts above its 100 % point: lower the start, or raise the 100 % point.";
}

/** Where a load-cell force's foot force lies in the range, 0 to 1. */
export function rangeFraction(correction: BrakeCorrection, range: FootRange, loadCellKg: number): number {
  const span = range.fullFootKgf - range.zeroFootKgf;
  if (!(span > 0)) return 0;
  const fraction = (footAtLoadCell(correction, loadCellKg) - range.zeroFootKgf) / span;
  return Math.min(1, Math.max(0, fraction));
}

/** The correction kept by older app versions, when it is still valid. */
export function readKeptCorrection(): JsonRecord | null {
  return readValid(pageStorage, KEPT_BRAKE_CORRECTION_KEY, isKeptCorrectionEntry) as JsonRecord | null;
}

const SPRINGS: Record<string, string> = { HS: "Red + Blue", HH: "Red + Red", SS: "Blue + Blue" };

const fixed = (value: unknown, digits: number) => (isFiniteNumber(value) ? value.toFixed(digits) : String(value));

/** The rows that describe a brake setup to the user. */
export function setupSummaryRows(setup: JsonRecord): { label: string; value: string }[] {
  const springs = String(setup.springs);
  const spacers = brakeFieldOf(setup, "spacerMm");
  return [
    { label: "Main springs", value: Object.hasOwn(SPRINGS, springs) ? (SPRINGS[springs] as string) : springs },
    { label: "Bell-crank leverage", value: `${fixed(setup.BJ, 2)} mm` },
    { label: "Tie-rod length", value: setup.tieRodFitted === false ? "Removed" : `${fixed(setup.rod, 1)} mm` },
    { label: "Spring preload", value: `${fixed(setup.preload, 1)} N` },
    { label: "Pad gap stage", value: setup.ptd ? "Fitted" : "Removed" },
    { label: "Travel end-stop", value: `${fixed(setup.endStop, 1)}°` },
    { label: "Pedal face height", value: `${fixed(setup.faceHeight, 1)} mm` },
    { label: "Travel-limiting spacers", value: isFiniteNumber(spacers) && spacers > 0 ? `${spacers} mm` : "None" },
  ];
}

/** The same build: every compared field equal, numbers within a millionth; a missing optional field counts as its default. */
export function sameBuild(a: JsonRecord, b: JsonRecord): boolean {
  return BUILD_FIELDS.every((field) => {
    const x = brakeFieldOf(a, field);
    const y = brakeFieldOf(b, field);
    if (typeof x === "number" && typeof y === "number") return Math.abs(x - y) <= 0.000001;
    return x === y;
  });
}

/** A text that names a build, for keying stored values by it. */
export function buildKey(setup: JsonRecord): string {
  return JSON.stringify(BUILD_FIELDS.map((field) => brakeFieldOf(setup, field)));
}

/** `base` with the build taken from `setup`. */
export function withBuildOf<T extends JsonRecord>(base: T, setup: JsonRecord): T {
  const copy: JsonRecord = { ...base };
  for (const field of BUILD_FIELDS) {
    const value = brakeFieldOf(setup, field);
    if (value !== undefined) copy[field] = value;
  }
  return copy as T;
}

