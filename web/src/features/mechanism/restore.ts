/**
 * Restoring a mechanical configuration against a pedal's defaults, and the frame shown between
 * two solved positions of a sweep.
 */
import type { MechanicalConfig } from "@/features/configurator";
import { isFiniteNumber, isRecord, type JsonRecord } from "@/lib/records";

/**
 * The defaults with every field the given object holds in the same JSON type (numbers finite);
 * fields the defaults lack are dropped, anything but an object gives the defaults.
 */
export function restoreConfig(defaults: MechanicalConfig, given: unknown): MechanicalConfig {
  const config: MechanicalConfig = { ...defaults };
  if (!isRecord(given)) return config;
  for (const field of Object.keys(defaults)) {
    if (!Object.hasOwn(given, field)) continue;
    const value = given[field];
    const template = defaults[field];
    if (typeof template === "number" ? isFiniteNumber(value) : typeof value === typeof template) {
      config[field] = value as number | string | boolean;
    }
  }
  return config;
}

/** A stored session record: its configuration over the defaults, and its travel (else 0). */
export function restoreRecord(defaults: MechanicalConfig, stored: unknown): { config: MechanicalConfig; travel: number } {
  const record = isRecord(stored) ? stored : {};
  return { config: restoreConfig(defaults, record.config), travel: isFiniteNumber(record.travel) ? record.travel : 0 };
}

/** Two values blended at `t`: numbers linearly, equal-length lists and objects member by member. */
export function blend(a: unknown, b: unknown, t: number): unknown {
  if (typeof a === "number" && typeof b === "number") return a + (b - a) * t;
  if (Array.isArray(a) && Array.isArray(b) && a.length === b.length) return a.map((x, i) => blend(x, b[i], t));
  if (isRecord(a) && isRecord(b)) {
    const out: JsonRecord = {};
    for (const key of new Set([...Object.keys(a), ...Object.keys(b)])) {
      out[key] = Object.hasOwn(a, key) && Object.hasOwn(b, key) ? blend(a[key], b[key], t) : t < 0.5 ? a[key] : b[key];
    }
    return out;
  }
  return t < 0.5 ? a : b;
}

const travelOf = (frame: unknown) => (isRecord(frame) && isFiniteNumber(frame.travelDeg) ? frame.travelDeg : 0);

/** The frame at a travel, blended from the two solved frames around it. */
export function interpolateFrame(frames: unknown, travel: number): JsonRecord | null {
  if (!Array.isArray(frames) || frames.length === 0) return null;
  const list = frames as unknown[];
  const first = list[0];
  const last = list[list.length - 1];
  if (travel <= travelOf(first)) return isRecord(first) ? first : null;
  if (travel >= travelOf(last)) return isRecord(last) ? last : null;
  let low = 0;
  let high = list.length - 1;
  while (high - low > 1) {
    const mid = (low + high) >> 1;
    if (travelOf(list[mid]) <= travel) low = mid;
    else high = mid;
  }
  const a = list[low];
  const b = list[high];
  const span = travelOf(b) - travelOf(a);
  const t = span > 0 ? (travel - travelOf(a)) / span : 0;
  const blended = blend(a, b, t);
  return isRecord(blended) ? blended : null;
}
