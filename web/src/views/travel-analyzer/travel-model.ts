/**
 * The travel analyzer's numbers: brake force against the travel that the throttle channel
 * measures, the chart's axis, and the saved plots with their storage.
 */
import type { BrakeConversion } from "@/features/brake";
import type { KeyStore } from "@/lib/key-store";
import type { CalibrationConfig } from "@/features/pedal";

export const COUNTS_PER_KG = 10_523;
/** What plots saved before the counts were stored with them were computed with. */
export const OLD_COUNTS_PER_KG = 18_142;
export const MIN_POINT_DISTANCE = 0.5;
export const SLOT_COUNT = 5;
export const SAVED_PLOTS_KEY = "hvn_saved_plots";
export const PLOT_COLORS = ["#3b82f6", "#10b981", "#f59e0b", "#ec4899", "#8b5cf6", "#ef4444", "#06b6d4"] as const;

export interface PlotPoint {
  /** Travel in percent. */
  x: number;
  /** Sensor force in kg. */
  yKg: number;
}

export interface SavedPlot {
  name: string;
  color: string;
  points: PlotPoint[];
  visible: boolean;
  countsPerKg: number;
}

export type PlotSlots = (SavedPlot | null)[];

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** Travel in percent of the throttle calibration; a scale that is not positive gives 0, never NaN. */
export function travelPercent(reading: number, config: Pick<CalibrationConfig, "ch3_offset" | "ch3_scale">): number {
  if (!(config.ch3_scale > 0)) return 0;
  const share = (reading - config.ch3_offset) / config.ch3_scale;
  return Number.isFinite(share) ? clamp(share, 0, 1) * 100 : 0;
}

export function sensorKg(reading: number, brakeZero: number): number {
  return Math.max(0, (reading - brakeZero) / COUNTS_PER_KG);
}

/** A stored sensor force as shown: foot force with a conversion, else the sensor force itself. */
export function displayForce(kg: number, brakeZero: number, conversion: BrakeConversion | null): number {
  return conversion ? conversion.footFromRaw(brakeZero + kg * COUNTS_PER_KG) : kg;
}

export interface ForceAxis {
  /** Force at the bottom of the chart. */
  bottom: number;
  /** Force from the bottom to the top. */
  span: number;
}

/** The brake calibration's range, in shown force, as the chart's vertical axis. */
export function forceAxis(
  config: Pick<CalibrationConfig, "ch2_offset" | "ch2_scale">,
  brakeZero: number,
  conversion: BrakeConversion | null,
): ForceAxis {
  const startKg = (config.ch2_offset - brakeZero) / COUNTS_PER_KG;
  const endKg = (config.ch2_offset + config.ch2_scale - brakeZero) / COUNTS_PER_KG;
  const bottom = Math.max(0, displayForce(startKg, brakeZero, conversion));
  const top = Math.max(0, displayForce(endKg, brakeZero, conversion));
  return { bottom, span: top - bottom };
}

/** The chart's y for a shown force: 0 at the top, 100 at the bottom. */
export function chartY(force: number, axis: ForceAxis): number {
  if (!(axis.span > 0)) return 100;
  return 100 - ((force - axis.bottom) / axis.span) * 100;
}

/** The live point's y, kept inside the chart. */
export function liveChartY(force: number, axis: ForceAxis): number {
  if (!(axis.span > 0)) return 0;
  return clamp(100 - ((force - axis.bottom) / axis.span) * 100, 0, 100);
}

/** Whether a new live point is far enough from the last kept one to be recorded. */
export function isNewPoint(last: PlotPoint | undefined, next: PlotPoint): boolean {
  if (!last) return true;
  return Math.hypot(next.x - last.x, next.yKg - last.yKg) > MIN_POINT_DISTANCE;
}

export const emptySlots = (): PlotSlots => Array.from({ length: SLOT_COUNT }, () => null);

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function isPoint(value: unknown): value is PlotPoint {
  return isObject(value) && Number.isFinite(value.x) && Number.isFinite(value.yKg);
}

function keptPlot(value: unknown): SavedPlot | null {
  if (!isObject(value)) return null;
  const { name, color, points, visible, countsPerKg } = value;
  if (typeof name !== "string" || typeof color !== "string" || typeof visible !== "boolean") return null;
  if (!Array.isArray(points) || !points.every(isPoint)) return null;
  if (countsPerKg !== undefined && !(typeof countsPerKg === "number" && Number.isFinite(countsPerKg) && countsPerKg > 0)) {
    return null;
  }
  const counts = countsPerKg ?? OLD_COUNTS_PER_KG;
  const scale = counts / COUNTS_PER_KG;
  return {
    name,
    color,
    visible,
    points: points.map((p) => ({ x: p.x, yKg: counts === COUNTS_PER_KG ? p.yKg : p.yKg * scale })),
    countsPerKg: COUNTS_PER_KG,
  };
}

/** A plot of the first format, whose points hold no sensor force in kg. */
function isOldFormat(value: unknown): boolean {
  if (!isObject(value) || !Array.isArray(value.points) || value.points.length === 0) return false;
  const first: unknown = value.points[0];
  return !isObject(first) || !("yKg" in first);
}

export interface LoadedPlots {
  slots: PlotSlots;
  /** The stored list was rewritten to the current form (scaled or cleared). */
  changed: boolean;
}

/**
 * The saved plots, checked for their shape before anything is read from them: a stored value
 * that is not a list, or not JSON, counts as a parse failure; an empty (null) slot stays empty.
 */
export function readSavedPlots(storage: Pick<KeyStore, "getItem">): LoadedPlots {
  let raw: string | null;
  try {
    raw = storage.getItem(SAVED_PLOTS_KEY);
  } catch {
    raw = null;
  }
  if (raw === null) return { slots: emptySlots(), changed: false };
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
    if (!Array.isArray(parsed)) throw new Error("not a list");
  } catch {
    console.error("Failed to parse saved plots from local storage.");
    return { slots: emptySlots(), changed: false };
  }
  if (parsed.some(isOldFormat)) {
    console.warn("Old plot format detected. Clearing saved plots to adopt absolute kg structure.");
    return { slots: emptySlots(), changed: true };
  }
  const slots = emptySlots().map((_, i) => keptPlot(parsed[i]));
  const changed = parsed.slice(0, SLOT_COUNT).some((p) => isObject(p) && p.countsPerKg !== COUNTS_PER_KG);
  return { slots, changed };
}

/** Stores all five slots; throws when storage refuses (a full storage is shown by the caller). */
export function writeSavedPlots(storage: Pick<KeyStore, "setItem">, slots: PlotSlots): void {
  storage.setItem(SAVED_PLOTS_KEY, JSON.stringify(slots));
}
