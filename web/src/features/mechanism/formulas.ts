/**
 * The arithmetic of the Mechanical Setup page's controls: slider texts, travel in mm, the
 * logarithmic foot force range scale, preload from the brake sensor and the spacer stacks.
 * Every function answers a plain value for any input, never NaN.
 */
import { COUNTS_PER_KG, preloadFromRest, rangeState, type BrakeCorrection } from "@/features/brake";
import { isFiniteNumber } from "@/lib/records";

/** Decimals a step needs; a step that is not a positive finite number needs none. */
export function stepDecimals(step: unknown): number {
  if (!isFiniteNumber(step) || step <= 0) return 0;
  return Math.min(20, Math.max(0, -Math.floor(Math.log10(step) + 0.000000001)));
}

/** A slider's value text: "—" for a value that is not a number, "°" right after the value. */
export function sliderValueText(value: unknown, step: unknown, unit: string, decimals?: number): string {
  if (!isFiniteNumber(value)) return "—";
  const text = value.toFixed(decimals ?? stepDecimals(step));
  if (!unit) return text;
  return unit === "°" ? `${text}°` : `${text} ${unit}`;
}

export const belowWarning = (value: unknown, warnBelow: unknown) =>
  isFiniteNumber(value) && isFiniteNumber(warnBelow) && value < warnBelow - 0.000000001;

export const usableRadius = (radius: unknown): number | null => (isFiniteNumber(radius) && radius > 0 ? radius : null);

export const degreesToMm = (degrees: number, radiusMm: number) => ((degrees * Math.PI) / 180) * radiusMm;

/** "12.5°", or "12.5° · 43.6 mm" with a foot radius. */
export function travelText(degrees: unknown, radiusMm: unknown): string {
  if (!isFiniteNumber(degrees)) return "—";
  const radius = usableRadius(radiusMm);
  const angle = `${degrees.toFixed(1)}°`;
  return radius === null ? angle : `${angle} · ${degreesToMm(degrees, radius).toFixed(1)} mm`;
}

// ---- foot force range scale ---------------------------------------------------------------------

export const RANGE_POSITIONS = 1000;
const SCALE_LOW_KGF = 1;

const clamp01 = (value: number) => Math.min(1, Math.max(0, value));

/** The scale's top: the `maxFoot` slider's max, when it is a finite number above 1. */
const scaleTop = (top: unknown): number | null => (isFiniteNumber(top) && top > SCALE_LOW_KGF ? top : null);

/** Position 0 to 1000 of a force on the logarithmic scale up to `top`. */
export function rangePosition(force: unknown, top: unknown): number {
  const f = scaleTop(top);
  if (f === null || !isFiniteNumber(force) || force <= SCALE_LOW_KGF) return 0;
  const p = Math.log(force / SCALE_LOW_KGF) / Math.log(f / SCALE_LOW_KGF);
  return Math.round(clamp01(Number.isFinite(p) ? p : 0) * RANGE_POSITIONS);
}

/** The force at a position of the scale. */
export function rangeForce(position: number, top: unknown): number {
  const f = scaleTop(top);
  if (f === null) return SCALE_LOW_KGF;
  const q = clamp01(isFiniteNumber(position) ? position / RANGE_POSITIONS : 0);
  return SCALE_LOW_KGF * (f / SCALE_LOW_KGF) ** q;
}

/** A proposed force quantised to `step`; a key press always moves by at least one step. */
export function quantise(value: number, current: number, step: number, movement: number): number {
  const a = Math.round(value / step);
  const o = Math.round(current / step);
  const result = a === o && movement !== 0 ? (o + Math.sign(movement)) * step : a * step;
  return Number(result.toFixed(6));
}

// ---- preload from the brake sensor --------------------------------------------------------------

export type PreloadMeasure =
  | { kind: "problem"; text: string }
  | { kind: "result"; preloadN: number; sensorKg: number; range: "aboveMax" | "belowMin" | "ok" };

export const NO_PRELOAD_TEXT =
  "This setup's preload can't be worked out from the sensor while the preload slider is at 0. Move it up a little and try again.";
export const BELOW_ZERO_TEXT =
  "The sensor reads less than its zero point. Measure the zero point again, with the spring assembly removed.";

export function measuredPreload(
  correction: BrakeCorrection,
  average: number,
  brakeZero: number,
  lowest: number,
  highest: number | null,
): PreloadMeasure {
  let sensorKg = (average - brakeZero) / COUNTS_PER_KG;
  if (sensorKg < 0 && sensorKg > -0.2) sensorKg = 0;
  const preload = preloadFromRest(correction, sensorKg);
  if (preload === null || !Number.isFinite(preload)) return { kind: "problem", text: NO_PRELOAD_TEXT };
  if (preload < 0) return { kind: "problem", text: BELOW_ZERO_TEXT };
  const preloadN = Math.round(preload * 10) / 10;
  return { kind: "result", preloadN, sensorKg, range: rangeState(preloadN, lowest, highest ?? Number.POSITIVE_INFINITY) };
}

// ---- travel-limiting spacers --------------------------------------------------------------------

export interface SpacerOption {
  lengthMm: number;
  piecesMm: number[];
  footKgf: number;
}

/** The options of a solve summary that are complete. */
export function spacerOptions(value: unknown): SpacerOption[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (o): o is SpacerOption =>
      o !== null &&
      typeof o === "object" &&
      isFiniteNumber((o as SpacerOption).lengthMm) &&
      isFiniteNumber((o as SpacerOption).footKgf) &&
      Array.isArray((o as SpacerOption).piecesMm) &&
      (o as SpacerOption).piecesMm.every(isFiniteNumber),
  );
}

export function stackText(lengthMm: number, options: readonly SpacerOption[]): string {
  const option = options.find((o) => o.lengthMm === lengthMm);
  return option ? `${option.piecesMm.join(" + ")} mm` : `${lengthMm} mm`;
}

export function shareText(footKgf: number, maxFoot: unknown): string {
  if (!isFiniteNumber(maxFoot) || maxFoot <= 0 || footKgf > maxFoot) return "above full brake";
  return `${Math.round((footKgf / maxFoot) * 100)} % of full brake`;
}

/** The stack firm closest to the target; of equally close ones the fewer pieces, then the earlier. */
export function bestStack(options: readonly SpacerOption[], targetKgf: number): SpacerOption | null {
  let best: SpacerOption | null = null;
  for (const option of options) {
    if (!best) {
      best = option;
      continue;
    }
    const d = Math.abs(option.footKgf - targetKgf);
    const bestD = Math.abs(best.footKgf - targetKgf);
    if (d < bestD - 0.000000001 || (Math.abs(d - bestD) <= 0.000000001 && option.piecesMm.length < best.piecesMm.length)) {
      best = option;
    }
  }
  return best;
}

/** A typed number: digits with one point or comma, nothing else; null for anything else. */
export function parseDecimal(text: string): number | null {
  const trimmed = text.trim();
  if (!/^-?(\d+([.,]\d*)?|[.,]\d+)$/.test(trimmed)) return null;
  const value = Number(trimmed.replace(",", "."));
  return Number.isFinite(value) ? value : null;
}
