/**
 * What the page keeps in the web view's storage about brakes and pedals. Every value is
 * checked when read: a value that fails its check counts as absent, so an older or damaged
 * entry never reaches the brake model.
 */
import type { BrakeCorrection, BrakeMechanicalConfig } from "@/features/brake/brake-model";
import { completeBrakeConfig, isBrakeCorrection, isBrakeMechanicalConfig } from "@/features/brake/brake-validation";
import type { KeyStore } from "@/lib/key-store";
import { isFiniteNumber, isRecord, type JsonRecord } from "@/lib/records";

export const BRAKE_ZERO_BY_PEDAL_KEY = "hvn_brake_zero_by_pedal";
export const OLDER_BRAKE_ZERO_KEY = "hvn_brake_zero";
export const BRAKE_SETUP_BY_PEDAL_KEY = "hvnBrakeSetupByPedal";
export const STANDARD_BRAKE_CORRECTION_KEY = "hvnStandardBrakeCorrection";
export const BRAKE_LINEARIZATION_SOURCES_KEY = "hvnBrakeLinearizationSources";
export const KEPT_BRAKE_CORRECTION_KEY = "hvnBetaBrakeCorrection";
export const BRAKE_PROFILE_SETUPS_KEY = "hvnBrakeProfileSetupsByPedal";

export const PEDAL_WORDS = ["throttle", "brake", "clutch"] as const;
export type PedalWord = (typeof PEDAL_WORDS)[number];

export function betaSessionKeys(pedal: PedalWord): string[] {
  const base = `hvnBetaSession.${pedal}`;
  return [base, `${base}.reference`, `${base}.referenceRadius`];
}

/** Exactly the local-storage keys that "Reset app data" removes. */
export const RESET_KEYS: readonly string[] = [
  BRAKE_SETUP_BY_PEDAL_KEY,
  STANDARD_BRAKE_CORRECTION_KEY,
  BRAKE_LINEARIZATION_SOURCES_KEY,
  KEPT_BRAKE_CORRECTION_KEY,
  BRAKE_PROFILE_SETUPS_KEY,
  ...PEDAL_WORDS.flatMap(betaSessionKeys),
];

export const MAX_BRAKE_ZERO = 16_777_215;

/** The pedal's UID as the page keys it: hex digits only, upper case. */
export function normalizeUid(uid: string): string {
  return uid.replace(/[^0-9a-fA-F]/g, "").toUpperCase();
}

export function isValidBrakeZero(value: unknown): value is number {
  return Number.isInteger(value) && (value as number) >= 1 && (value as number) <= MAX_BRAKE_ZERO;
}

// ---- generic reading and writing -------------------------------------------------------------

/** The parsed value, or null when missing, empty, not JSON, or when storage throws. */
export function readJson(storage: KeyStore, key: string): unknown {
  try {
    const raw = storage.getItem(key);
    if (raw === null || raw === "") return null;
    return JSON.parse(raw) as unknown;
  } catch {
    return null;
  }
}

export function readValid<T>(storage: KeyStore, key: string, check: (value: unknown) => value is T): T | null;
export function readValid(storage: KeyStore, key: string, check: (value: unknown) => boolean): unknown;
export function readValid(storage: KeyStore, key: string, check: (value: unknown) => boolean): unknown {
  const value = readJson(storage, key);
  return value !== null && check(value) ? value : null;
}

/** Only the entries of a stored object that pass the check; anything else reads as {}. */
export function readValidMap<T = unknown>(
  storage: KeyStore,
  key: string,
  check: (value: unknown) => boolean,
): Record<string, T> {
  const value = readJson(storage, key);
  if (!isRecord(value)) return {};
  // fromEntries defines own properties, so a stored "__proto__" key stays a plain entry.
  return Object.fromEntries(Object.entries(value).filter(([, entry]) => check(entry))) as Record<string, T>;
}

export function writeJson(storage: KeyStore, key: string, value: unknown): void {
  try {
    storage.setItem(key, JSON.stringify(value));
  } catch {
    // A full or refused storage only costs the remembered value.
  }
}

// ---- brake zeros -------------------------------------------------------------------------------

function brakeZeroMap(storage: KeyStore): Record<string, number> {
  return readValidMap<number>(storage, BRAKE_ZERO_BY_PEDAL_KEY, isValidBrakeZero);
}

/** The brake zero this app measured for a pedal, or null. */
export function brakeZeroOf(storage: KeyStore, uid: string): number | null {
  const map = brakeZeroMap(storage);
  const key = normalizeUid(uid);
  return Object.hasOwn(map, key) ? (map[key] ?? null) : null;
}

export function storeBrakeZero(storage: KeyStore, uid: string, value: number): void {
  const key = normalizeUid(uid);
  if (!isValidBrakeZero(value) || key === "") return;
  const map = brakeZeroMap(storage);
  map[key] = value;
  writeJson(storage, BRAKE_ZERO_BY_PEDAL_KEY, map);
}

/**
 * Moves the single brake zero of older app versions to this pedal. The older key is removed
 * whatever it held; answers the moved value, or null when nothing moved.
 */
export function moveOlderBrakeZero(storage: KeyStore, uid: string): number | null {
  try {
    const raw = storage.getItem(OLDER_BRAKE_ZERO_KEY);
    if (raw === null) return null;
    storage.removeItem(OLDER_BRAKE_ZERO_KEY);
    const value = raw.trim() === "" ? NaN : Number(raw);
    if (!isValidBrakeZero(value) || brakeZeroOf(storage, uid) !== null) return null;
    storeBrakeZero(storage, uid, value);
    return brakeZeroOf(storage, uid) === value ? value : null;
  } catch {
    return null;
  }
}

// ---- brake setups ------------------------------------------------------------------------------

/**
 * A stored brake mechanical setup; one written before spacers existed is completed in place
 * with no spacers.
 */
export function isStoredBrakeSetup(value: unknown): boolean {
  if (!isBrakeMechanicalConfig(value)) return false;
  const config = completeBrakeConfig(value as JsonRecord);
  return isFiniteNumber(config.spacerMm) && config.spacerMm >= 0;
}

/** A stored BrakeCorrection; its setup gets the same spacer completion first. */
export function isStoredBrakeCorrection(value: unknown): boolean {
  if (isRecord(value) && isRecord(value.config)) completeBrakeConfig(value.config);
  return isBrakeCorrection(value);
}

/** A brake setup remembered for one pedal. */
export interface BrakeSetupEntry {
  config: BrakeMechanicalConfig;
  correction: BrakeCorrection;
  /** The brake zero was taken with the pedal at rest, not with the spring assembly removed. */
  taredAtRest: boolean;
  savedAt: string;
}

/** {config, correction, taredAtRest, savedAt} */
export function isSetupEntry(value: unknown): boolean {
  return (
    isRecord(value) &&
    isStoredBrakeSetup(value.config) &&
    isStoredBrakeCorrection(value.correction) &&
    typeof value.taredAtRest === "boolean" &&
    typeof value.savedAt === "string"
  );
}

/** {config, modelVersion, savedAt}: what a foot-force table was built from. */
export function isSourceEntry(value: unknown): boolean {
  return (
    isRecord(value) &&
    isStoredBrakeSetup(value.config) &&
    typeof value.modelVersion === "string" &&
    typeof value.savedAt === "string"
  );
}

/** {correction, range, taredAtRest, savedAt} of older app versions. */
export function isKeptCorrectionEntry(value: unknown): boolean {
  return (
    isRecord(value) &&
    isStoredBrakeCorrection(value.correction) &&
    isRecord(value.range) &&
    isFiniteNumber(value.range.zeroFootKgf) &&
    isFiniteNumber(value.range.fullFootKgf) &&
    typeof value.taredAtRest === "boolean" &&
    typeof value.savedAt === "string"
  );
}

function isOffsetScale(value: unknown): boolean {
  return isRecord(value) && isFiniteNumber(value.offset) && isFiniteNumber(value.scale);
}

function isProfileUpdate(value: unknown): boolean {
  return (
    isRecord(value) &&
    (value.before === null || isOffsetScale(value.before)) &&
    isOffsetScale(value.after) &&
    (value.setup === undefined || isSetupEntry(value.setup))
  );
}

function isProfileEntry(value: unknown): boolean {
  return isRecord(value) && isSetupEntry(value.setup) && (value.update === undefined || isProfileUpdate(value.update));
}

/** {previous, profiles: {slot: {setup, update?}}}, valid only when every profile entry is. */
export function isProfileSetups(value: unknown): boolean {
  return (
    isRecord(value) &&
    isSetupEntry(value.previous) &&
    isRecord(value.profiles) &&
    Object.values(value.profiles).every(isProfileEntry)
  );
}

export function readBrakeSetups(storage: KeyStore): Record<string, JsonRecord> {
  return readValidMap(storage, BRAKE_SETUP_BY_PEDAL_KEY, isSetupEntry);
}

export function brakeSetupOf(storage: KeyStore, uid: string): JsonRecord | null {
  const setups = readBrakeSetups(storage);
  const key = normalizeUid(uid);
  return Object.hasOwn(setups, key) ? (setups[key] ?? null) : null;
}

export function readStandardCorrection(storage: KeyStore): JsonRecord | null {
  return readValid(storage, STANDARD_BRAKE_CORRECTION_KEY, isStoredBrakeCorrection) as JsonRecord | null;
}

export function readLinearizationSources(storage: KeyStore): Record<string, JsonRecord> {
  return readValidMap(storage, BRAKE_LINEARIZATION_SOURCES_KEY, isSourceEntry);
}

export function readProfileSetups(storage: KeyStore): Record<string, JsonRecord> {
  return readValidMap(storage, BRAKE_PROFILE_SETUPS_KEY, isProfileSetups);
}

/** The Mechanical Setup page's correction as kept in session storage. */
export function readSessionCorrection(value: unknown): { table: JsonRecord | null; taredAtRest: boolean } {
  const record = isRecord(value) ? value : null;
  const table = record && isStoredBrakeCorrection(record.table) ? (record.table as JsonRecord) : null;
  return { table, taredAtRest: record?.taredAtRest === true };
}

// ---- saved plots -------------------------------------------------------------------------------

export interface SavedPlot {
  name: string;
  color: string;
  points: { x: number; yKg: number }[];
  visible: boolean;
  countsPerKg?: number;
}

export function isSavedPlot(value: unknown): value is SavedPlot {
  return (
    isRecord(value) &&
    typeof value.name === "string" &&
    typeof value.color === "string" &&
    Array.isArray(value.points) &&
    value.points.every((p: unknown) => isRecord(p) && isFiniteNumber(p.x) && isFiniteNumber(p.yKg)) &&
    typeof value.visible === "boolean" &&
    (value.countsPerKg === undefined || (isFiniteNumber(value.countsPerKg) && value.countsPerKg > 0))
  );
}

/** Exactly `count` slots: the stored plot at each position when valid, else null. */
export function readSavedPlots(stored: unknown, count: number): (SavedPlot | null)[] {
  const list: unknown[] = Array.isArray(stored) ? stored : [];
  return Array.from({ length: count }, (_, i) => {
    const plot = list[i];
    return isSavedPlot(plot) ? plot : null;
  });
}

// ---- reset ---------------------------------------------------------------------------------------

/**
 * Removes the brake setups and tables this app keeps and the Mechanical Setup page's unsaved
 * state. Brake zeros, settings, saved setups and plots stay.
 */
export function resetAppData(local: KeyStore, session: Pick<Storage, "clear">): void {
  for (const key of RESET_KEYS) {
    try {
      local.removeItem(key);
    } catch {
      // One key that cannot be removed must not keep the others.
    }
  }
  try {
    session.clear();
  } catch {
    // A refused session storage holds nothing to clear.
  }
}
