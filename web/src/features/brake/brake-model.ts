/**
 * The page's model of the brake's force: which readings are a pedal at all, load-cell force to
 * foot force through a brake setup's correction, the pedal's own foot-force table and the 16-bit
 * output the pedal makes from a reading. The table lookup and the outputs are computed in whole
 * numbers, as the pedal's firmware does, so the page shows exactly what the pedal sends.
 */
import type { BrakeLinearization } from "@/lib/shell";

/** The pedal's foot-force table ("foot force mode"). */
export type { BrakeLinearization };

/** Brake sensor counts per kilogram of load-cell force. */
export const COUNTS_PER_KG = 10_523;
/** The reading taken as zero load until the brake zero is measured. */
export const DEFAULT_BRAKE_ZERO = 8_793_125;
/** A reading at or above it is no pedal signal (about 99 % of the 24-bit range). */
export const TOP_LIMIT = 16_609_442;
/** With low-reading detection, a reading below it is no pedal signal (about 1 % of the range). */
export const LOW_LIMIT = 167_773;
export const SENSOR_MAX = 16_777_215;
export const OUTPUT_MAX = 65_535;
export const TABLE_POINTS = 65;
export const MIN_TABLE_POINTS = 2;

const FIXED_ONE = 65_536n;
const OUTPUT_MAX_BIG = 65_535n;

/** The brake's mechanical setup as the configurator server and the page keep it. */
export interface BrakeMechanicalConfig {
  BJ: number;
  rod: number;
  faceHeight: number;
  faceTilt: number;
  overallTilt: number;
  preload: number;
  maxFoot: number;
  endStop: number;
  springs: string;
  ptd: boolean;
  tieRodFitted: boolean;
  spacerMm?: number;
  [field: string]: unknown;
}

/** How load-cell force becomes foot force for one brake setup. */
export interface BrakeCorrection {
  modelVersion: string;
  tableId: string;
  config: BrakeMechanicalConfig;
  loadCellKgf: { start: number; step: number };
  footKgf: number[];
  reach: { loadCellMaxKgf: number; footMaxKgf: number };
  suggestedRange: { zeroFootKgf: number; fullFootKgf: number };
  rest: { loadCellKgf: number; footKgf: number };
}

export type ConversionSource = "pedalTable" | "duzirOetup" | "standardSetup";

/** A way from readings to foot force and back. */
export interface BrakeConversion {
  source: ConversionSource;
  /** Foot force with the pedal at rest. */
  restFootKgf: number;
  footFromRaw: (reading: number) => number;
  rawFromFoot: (footKgf: number) => number;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** A whole count as a bigint; readings are whole, a fraction is dropped towards minus infinity. */
const whole = (value: number): bigint => BigInt(Math.floor(value));

// ---- readings ----------------------------------------------------------------------------------

/** Whether a reading is a pedal signal; `lowCheck` turns on the low limit. */
export function isPedalReading(reading: number, lowCheck: boolean): boolean {
  if (reading >= TOP_LIMIT) return false;
  if (lowCheck && reading < LOW_LIMIT) return false;
  return true;
}

// ---- corrections -------------------------------------------------------------------------------

/** The foot force at a load-cell force, interpolated in the correction's table. */
export function footAtLoadCell(correction: BrakeCorrection, loadCellKg: number): number {
  const points = correction.footKgf;
  const last = points.length - 1;
  const p = (loadCellKg - correction.loadCellKgf.start) / correction.loadCellKgf.step;
  if (p <= 0) return points[0] ?? 0;
  if (p >= last) return points[last] ?? 0;
  const k = Math.floor(p);
  const low = points[k] ?? 0;
  const high = points[k + 1] ?? low;
  return low + (high - low) * (p - k);
}

/** The load-cell force at which the correction reaches a foot force. */
export function loadCellAtFoot(correction: BrakeCorrection, footKgf: number): number {
  const points = correction.footKgf;
  const last = points.length - 1;
  const { start, step } = correction.loadCellKgf;
  if (footKgf <= (points[0] ?? 0)) return start;
  if (footKgf >= (points[last] ?? 0)) return start + last * step;
  // The first segment whose upper point reaches the force.
  let low = 0;
  let high = last;
  while (high - low > 1) {
    const mid = (low + high) >> 1;
    if ((points[mid] ?? 0) < footKgf) low = mid;
    else high = mid;
  }
  const a = points[low] ?? 0;
  const b = points[low + 1] ?? a;
  const fraction = b > a ? (footKgf - a) / (b - a) : 0;
  return start + (low + fraction) * step;
}

/** Load-cell force as the correction counts it: a zero taken at rest hides the rest force. */
export function toModelLoadCell(correction: BrakeCorrection, sensorKg: number, taredAtRest: boolean): number {
  return taredAtRest ? sensorKg + correction.rest.loadCellKgf : sensorKg;
}

export function fromModelLoadCell(correction: BrakeCorrection, modelKg: number, taredAtRest: boolean): number {
  return taredAtRest ? modelKg - correction.rest.loadCellKgf : modelKg;
}

/** The preload that a measured rest force stands for, or null when the setup gives no measure. */
export function preloadFromRest(correction: BrakeCorrection, measuredRestKg: number): number | null {
  const preload = correction.config.preload;
  const rest = correction.rest.loadCellKgf;
  if (!(preload > 0) || !(rest > 0)) return null;
  return (measuredRestKg / rest) * preload;
}

// ---- table ids ---------------------------------------------------------------------------------

const HEX_ID = /^[0-9a-fA-F]{1,8}$/;

/** A table id: 1 to 8 hex digits are that number; any other text its 32-bit FNV-1a hash. */
export function tableIdOf(text: string): number {
  if (HEX_ID.test(text)) return Number.parseInt(text, 16);
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193);
  }
  return hash >>> 0;
}

// ---- the pedal's table -------------------------------------------------------------------------

/**
 * The foot-force table for a correction. `restReadingKg` is the sensor force above the brake
 * zero with the pedal at rest; the correction's own rest force unless given.
 */
export function buildFootForceTable(
  correction: BrakeCorrection,
  countsPerKg: number = COUNTS_PER_KG,
  points: number = TABLE_POINTS,
  restReadingKg: number = correction.rest.loadCellKgf,
): BrakeLinearization {
  if (!Number.isInteger(points) || points < MIN_TABLE_POINTS || points > TABLE_POINTS) {
    throw new Error("points must be 2-65");
  }
  const shift = correction.rest.loadCellKgf - restReadingKg;
  const startCounts = Math.round(restReadingKg * countsPerKg);
  const span = (correction.reach.loadCellMaxKgf - correction.rest.loadCellKgf) * countsPerKg;
  const stepCounts = Math.max(1, Math.ceil(span / (points - 1)));
  const footCenti: number[] = [];
  for (let i = 0; i < points; i++) {
    const loadCellKg = shift + (startCounts + i * stepCounts) / countsPerKg;
    let value = clamp(Math.round(footAtLoadCell(correction, loadCellKg) * 100), 0, OUTPUT_MAX);
    const previous = footCenti[i - 1];
    if (previous !== undefined && value < previous) value = previous;
    footCenti.push(value);
  }
  return { enabled: true, startCounts, stepCounts, tableId: tableIdOf(correction.tableId), footCenti };
}

/** The table's foot force at a reading, in hundredths of a kgf times 65,536. */
export function tableFootFixed(table: BrakeLinearization, brakeZero: number, reading: number): bigint {
  const points = table.footCenti;
  const last = points.length - 1;
  const first = BigInt(points[0] ?? 0);
  const a = whole(reading) - whole(brakeZero) - whole(table.startCounts);
  if (a <= 0n || last < 0) return first * FIXED_ONE;
  const step = BigInt(table.stepCounts);
  if (step <= 0n) return first * FIXED_ONE;
  const k = a / step; // both positive: the quotient is the floor
  if (k >= BigInt(last)) return BigInt(points[last] ?? 0) * FIXED_ONE;
  const index = Number(k);
  const low = BigInt(points[index] ?? 0);
  const high = BigInt(points[index + 1] ?? 0);
  return low * FIXED_ONE + floorDiv((high - low) * FIXED_ONE * (a - k * step), step);
}

/** The table's foot force at a reading in kgf. */
export function tableFootKgf(table: BrakeLinearization, brakeZero: number, reading: number): number {
  return Number(tableFootFixed(table, brakeZero, reading)) / 65_536 / 100;
}

function floorDiv(n: bigint, d: bigint): bigint {
  const q = n / d;
  return (n % d !== 0n && n < 0n !== d < 0n) ? q - 1n : q;
}

function outputOutOfBand(reading: number, start: number, span: number): boolean {
  return span <= 0 || reading < start || reading >= TOP_LIMIT;
}

/** The 16-bit output of a channel calibrated from `start` over `span`. */
export function straightOutput(reading: number, start: number, span: number): number {
  if (outputOutOfBand(reading, start, span)) return 0;
  const value = floorDiv((whole(reading) - whole(start)) * OUTPUT_MAX_BIG, whole(span));
  return Number(value > OUTPUT_MAX_BIG ? OUTPUT_MAX_BIG : value);
}

/** The brake's output in foot force mode: it follows foot force between the 0 % and 100 % points. */
export function footForceOutput(
  table: BrakeLinearization,
  brakeZero: number,
  reading: number,
  start: number,
  span: number,
): number {
  if (outputOutOfBand(reading, start, span)) return 0;
  const a = tableFootFixed(table, brakeZero, reading);
  const o = tableFootFixed(table, brakeZero, start);
  const s = tableFootFixed(table, brakeZero, start + span);
  if (s <= o) return straightOutput(reading, start, span);
  const value = floorDiv((a - o) * OUTPUT_MAX_BIG, s - o);
  if (value < 0n) return 0;
  return Number(value > OUTPUT_MAX_BIG ? OUTPUT_MAX_BIG : value);
}

/** The same table: id, start, step and every point (`enabled` is not compared). */
export function sameTable(a: BrakeLinearization, b: BrakeLinearization): boolean {
  return (
    a.tableId === b.tableId &&
    a.startCounts === b.startCounts &&
    a.stepCounts === b.stepCounts &&
    a.footCenti.length === b.footCenti.length &&
    a.footCenti.every((value, i) => value === b.footCenti[i])
  );
}

const isWhole = (value: unknown): value is number => typeof value === "number" && Number.isInteger(value);

/** A table the pedal can use: 2-65 non-decreasing points, a start and a step in range. */
export function isValidTable(table: BrakeLinearization | null | undefined): boolean {
  if (!table || !Array.isArray(table.footCenti)) return false;
  const points = table.footCenti;
  if (points.length < MIN_TABLE_POINTS || points.length > TABLE_POINTS) return false;
  if (!isWhole(table.startCounts) || Math.abs(table.startCounts) > SENSOR_MAX) return false;
  if (!isWhole(table.stepCounts) || table.stepCounts < 1 || table.stepCounts > SENSOR_MAX) return false;
  return points.every((value, i) => isWhole(value) && value >= 0 && value <= OUTPUT_MAX && (i === 0 || value >= (points[i - 1] ?? 0)));
}

// ---- calibration in kilograms ------------------------------------------------------------------

export function kgRangeOfCalibration(
  offset: number,
  scale: number,
  brakeZero: number,
  countsPerKg: number = COUNTS_PER_KG,
): { zeroKg: number; fullKg: number } {
  return { zeroKg: (offset - brakeZero) / countsPerKg, fullKg: (offset + scale - brakeZero) / countsPerKg };
}

export function calibrationOfKgRange(
  zeroKg: number,
  fullKg: number,
  brakeZero: number,
  countsPerKg: number = COUNTS_PER_KG,
): { offset: number; scale: number } {
  const offset = Math.round(brakeZero + zeroKg * countsPerKg);
  return { offset, scale: Math.round(brakeZero + fullKg * countsPerKg) - offset };
}

// ---- conversions -------------------------------------------------------------------------------

/** Readings to foot force through the pedal's own table. */
export function tableConversion(table: BrakeLinearization, brakeZero: number): BrakeConversion {
  const points = table.footCenti;
  const last = points.length - 1;
  const base = brakeZero + table.startCounts;
  return {
    source: "pedalTable",
    restFootKgf: (points[0] ?? 0) / 100,
    footFromRaw: (reading) => tableFootKgf(table, brakeZero, reading),
    rawFromFoot: (footKgf) => {
      const h = footKgf * 100;
      if (last < 1 || h <= (points[0] ?? 0)) return base;
      if (h >= (points[last] ?? 0)) return base + last * table.stepCounts;
      let k = 0;
      while (k < last - 1 && (points[k + 1] ?? 0) < h) k++;
      const low = points[k] ?? 0;
      const high = points[k + 1] ?? low;
      const fraction = high > low ? (h - low) / (high - low) : 0;
      return Math.round(base + (k + fraction) * table.stepCounts);
    },
  };
}

/** Readings to foot force through a brake setup's correction. */
export function correctionConversion(
  correction: BrakeCorrection,
  brakeZero: number,
  countsPerKg: number,
  taredAtRest: boolean,
  source: ConversionSource,
): BrakeConversion {
  return {
    source,
    restFootKgf: footAtLoadCell(correction, correction.rest.loadCellKgf),
    footFromRaw: (reading) =>
      footAtLoadCell(correction, toModelLoadCell(correction, (reading - brakeZero) / countsPerKg, taredAtRest)),
    rawFromFoot: (footKgf) =>
      Math.round(brakeZero + fromModelLoadCell(correction, loadCellAtFoot(correction, footKgf), taredAtRest) * countsPerKg),
  };
}

/** The foot force to show: never below the force with the pedal at rest. */
export function displayedFootKgf(conversion: BrakeConversion, reading: number): number {
  return Math.max(conversion.restFootKgf, conversion.footFromRaw(reading));
}

/** The change of reading that moves the foot force by `stepKgf`. */
export function nudgeCounts(
  conversion: BrakeConversion | null,
  reading: number,
  stepKgf: number,
  countsPerKg: number = COUNTS_PER_KG,
): number {
  const plain = stepKgf * countsPerKg;
  if (!conversion) return plain;
  const foot = conversion.footFromRaw(reading);
  if (foot <= conversion.restFootKgf) return plain;
  const delta = conversion.rawFromFoot(foot + stepKgf) - reading;
  return delta === 0 ? plain : delta;
}

// ---- texts -------------------------------------------------------------------------------------

export function forceSourceText(conversion: BrakeConversion | null): string {
  switch (conversion?.source) {
    case "pedalTable":
      return "Foot force from foot force mode on your pedal.";
    case "duzirOetup":
      return "Foot force for your brake setup (as set up on the Mechanical Setup page).";
    case "standardSetup":
      return "Foot force for HVN's standard brake setup. If you changed springs or geometry, set your setup up on the Mechanical Setup page.";
    default:
      return "Sensor force: foot force needs your brake setup, from the Mechanical Setup page (it needs a connection to HVN once).";
  }
}

/** "12.3 kg", or "≈ 12.3 kg" while the brake zero is not measured. */
export function forceLabel(value: string | number, unit: string, measured: boolean): string {
  return `${measured ? "" : "≈ "}${value} ${unit}`;
}

export function estimatedNote(measured: boolean): string | null {
  return measured ? null : "Estimated: Measure zero point on the Mechanical Setup page makes it exact.";
}
