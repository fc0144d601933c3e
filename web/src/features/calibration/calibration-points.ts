/**
 * The points of a channel's calibration: 0 % at the offset (start), 100 % at offset + scale (end),
 * how typed and stepped values become readings, and the output a reading gives.
 */
import {
  COUNTS_PER_KG,
  footForceOutput,
  nudgeCounts,
  OUTPUT_MAX,
  type BrakeConversion,
  type BrakeLinearization,
} from "@/features/brake";
import { clamp } from "@/lib/number-text";

/** Raw readings the cards draw, and the unit of the clutch and throttle fields. */
export const DISPLAY_MIN = 8_000_000;
export const DISPLAY_MAX = 13_000_000;
export const DISPLAY_UNIT = 250;
/** The largest end point that typing or stepping reaches. */
export const MAX_END_POINT = 13_000_000;
/** Set Max never makes a span below this. */
export const MIN_SET_MAX_SCALE = 100;
/** The brake's step, in kgf. */
export const BRAKE_STEP_KGF = 0.1;

export interface Calibration {
  offset: number;
  scale: number;
}

/** Keeps the end point and moves the start to `newStart`, limited to 0..end - 1. */
export function keepEndSetStart(offset: number, scale: number, newStart: number): Calibration {
  const end = offset + scale;
  const start = clamp(Math.round(newStart), 0, end - 1);
  return { offset: start, scale: end - start };
}

/** The end point becomes `newEnd`, limited to start + 1..13,000,000; the start stays. */
export function setEnd(offset: number, newEnd: number): Calibration {
  const end = clamp(Math.round(newEnd), offset + 1, MAX_END_POINT);
  return { offset, scale: end - offset };
}

/** Set Max: the reading becomes the end point, never less than 100 above the start. */
export function scaleFromMax(offset: number, reading: number): number {
  return Math.max(MIN_SET_MAX_SCALE, reading - offset);
}

export const displayUnitsOf = (reading: number) => Math.round((reading - DISPLAY_MIN) / DISPLAY_UNIT);
export const readingOfDisplayUnits = (units: number) => Math.round(units * DISPLAY_UNIT + DISPLAY_MIN);

/** How the brake card turns readings into forces and back. */
export interface ForceScale {
  unit: "kg" | "kgf";
  toForce: (reading: number) => number;
  toReading: (force: number) => number;
}

export function brakeForceScale(conversion: BrakeConversion | null, brakeZero: number): ForceScale {
  if (conversion) {
    return { unit: "kgf", toForce: conversion.footFromRaw, toReading: (f) => Math.round(conversion.rawFromFoot(f)) };
  }
  return {
    unit: "kg",
    toForce: (reading) => (reading - brakeZero) / COUNTS_PER_KG,
    toReading: (kg) => Math.round(kg * COUNTS_PER_KG + brakeZero),
  };
}

/**
 * The reading of the last point of a conversion's table, where its foot force stops rising: a
 * force above the table gives it. None for a conversion that has no end.
 */
function conversionEnd(conversion: BrakeConversion): number | null {
  const end = Math.round(conversion.rawFromFoot(Number.POSITIVE_INFINITY));
  return Number.isFinite(end) ? end : null;
}

/**
 * What a fine-tuning step moves a point by: 0.1 kgf (as counts there) on the brake, else 250. A
 * step never moves a point against its button, nor up past the last point of the foot-force
 * table, beyond which the force shown no longer changes: there "+" leaves the point where it is.
 */
export function stepCounts(brake: boolean, conversion: BrakeConversion | null, point: number, direction: 1 | -1, multiplier: number): number {
  if (!brake) return direction * DISPLAY_UNIT * multiplier;
  const kgf = direction * BRAKE_STEP_KGF * multiplier;
  const plain = Math.round(nudgeCounts(null, point, kgf));
  if (!conversion) return plain;
  const end = direction > 0 ? conversionEnd(conversion) : null;
  if (end !== null && point >= end) return 0;
  const counts = Math.round(nudgeCounts(conversion, point, kgf));
  // A step that rounds to nothing, or points the wrong way, takes the plain step.
  const toward = Math.sign(counts) === direction ? counts : plain;
  return end !== null ? Math.min(toward, end - point) : toward;
}

/** The pedal's foot-force table with the brake zero it is read against. */
export interface FootForce {
  table: BrakeLinearization;
  brakeZero: number;
}

/** Where a reading lies between 0 % and 100 %, as the pedal computes its output, 0 to 1. */
export function outputFraction(reading: number, start: number, span: number, foot: FootForce | null): number {
  if (span <= 0 || reading < start) return 0;
  const fraction = foot ? footForceOutput(foot.table, foot.brakeZero, reading, start, span) / OUTPUT_MAX : (reading - start) / span;
  return clamp(fraction, 0, 1);
}

/** The curve's value at a position 0..1 along it, interpolated between its points. */
export function curveValueAt(curve: readonly number[], fraction: number): number {
  const p = clamp(fraction, 0, 1) * (curve.length - 1);
  const low = curve[Math.floor(p)] ?? 0;
  const high = curve[Math.ceil(p)] ?? low;
  return low + (high - low) * (p - Math.floor(p));
}

/** The 16-bit output the pedal would send with this calibration and curve. */
export function previewOutput(
  reading: number,
  start: number,
  span: number,
  curve: readonly number[] | null | undefined,
  foot: FootForce | null,
): number {
  if (!curve || curve.length === 0 || span === 0) return 0;
  if (reading < start) return curve[0] ?? 0;
  return clamp(Math.round(curveValueAt(curve, outputFraction(reading, start, span, foot))), 0, OUTPUT_MAX);
}

/** A marker's position over the display range, in percent, limited to 0-100. */
export function displayPercent(reading: number): number {
  return clamp(((reading - DISPLAY_MIN) / (DISPLAY_MAX - DISPLAY_MIN)) * 100, 0, 100);
}
