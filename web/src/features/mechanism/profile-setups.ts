/**
 * Which build of the brake each profile's calibration points were made for, so that a rebuilt
 * brake can keep every profile's feel: the pedal's profile-setups record, the status of a slot
 * against a build, pending updates that settle once the profile is applied or reverted, and the
 * conversion of a profile's points from one build to another. Every function takes the record
 * as a value and answers a new one; storage is touched only by the reader and the writer.
 */
import {
  BRAKE_PROFILE_SETUPS_KEY,
  calibrationOfKgRange,
  COUNTS_PER_KG,
  footAtLoadCell,
  fromModelLoadCell,
  kgRangeOfCalibration,
  loadCellAtFoot,
  normalizeUid,
  readProfileSetups,
  sameBuild,
  toModelLoadCell,
  writeJson,
  type BrakeCorrection,
  type BrakeSetupEntry,
} from "@/features/brake";
import type { KeyStore } from "@/lib/key-store";
import type { JsonRecord } from "@/lib/records";

export const PROFILE_SLOTS = 10;

/** A profile's brake calibration points: `ch2_offset` and `ch2_scale`. */
export interface Points {
  offset: number;
  scale: number;
}

export interface PendingUpdate {
  /** The points before the change; null when the profile had unapplied edits then. */
  before: Points | null;
  after: Points;
  /** The build the new points are for; without one, the build the brake has once they settle. */
  setup?: BrakeSetupEntry;
}

export interface ProfileEntry {
  setup: BrakeSetupEntry;
  update?: PendingUpdate;
}

export interface ProfileSetups {
  /** The build every profile without an entry was made for. */
  previous: BrakeSetupEntry;
  profiles: Record<string, ProfileEntry>;
}

export type SlotStatus = "unsaved" | "current" | "old";

const configOf = (entry: BrakeSetupEntry) => entry.config as unknown as JsonRecord;
const sameEntryBuild = (a: BrakeSetupEntry, b: BrakeSetupEntry) => sameBuild(configOf(a), configOf(b));
export const samePoints = (a: Points, b: Points) => a.offset === b.offset && a.scale === b.scale;

/** How this pedal's brake is built: the remembered setup, else HVN's standard one, else none. */
export function builtSetupOf(remembered: BrakeSetupEntry | null, standard: BrakeCorrection | null): BrakeSetupEntry | null {
  if (remembered) return remembered;
  return standard ? { config: standard.config, correction: standard, taredAtRest: false, savedAt: "" } : null;
}

export function readProfileSetupsOf(storage: KeyStore, uid: string): ProfileSetups | null {
  const all = readProfileSetups(storage);
  const key = normalizeUid(uid);
  return Object.hasOwn(all, key) ? ((all[key] as unknown as ProfileSetups | undefined) ?? null) : null;
}

/** Stores the pedal's record; none removes the pedal's entry. */
export function writeProfileSetupsOf(storage: KeyStore, uid: string, record: ProfileSetups | null): void {
  const key = normalizeUid(uid);
  if (key === "") return;
  const others = Object.entries(readProfileSetups(storage)).filter(([uid]) => uid !== key);
  writeJson(storage, BRAKE_PROFILE_SETUPS_KEY, Object.fromEntries(record ? [...others, [key, record]] : others));
}

/** The build a slot's points were made for. */
export function slotSetup(record: ProfileSetups | null, slot: number, built: BrakeSetupEntry | null): BrakeSetupEntry | null {
  if (!record) return built;
  return record.profiles[String(slot)]?.setup ?? record.previous;
}

export function slotStatus(
  record: ProfileSetups | null,
  slot: number,
  target: BrakeSetupEntry,
  built: BrakeSetupEntry | null,
): SlotStatus {
  const update = record?.profiles[String(slot)]?.update;
  if (update && (!update.setup || sameEntryBuild(update.setup, target))) return "unsaved";
  const setup = slotSetup(record, slot, built);
  return setup && sameEntryBuild(setup, target) ? "current" : "old";
}

/** How many slots other than `slot` are not "current" against the built setup. */
export function otherSlotsNotCurrent(record: ProfileSetups | null, slot: number, built: BrakeSetupEntry): number {
  let count = 0;
  for (let s = 1; s <= PROFILE_SLOTS; s++) if (s !== slot && slotStatus(record, s, built, built) !== "current") count++;
  return count;
}

/** The record with a pending update for `slot`; the slot keeps the setup it has. */
export function withPendingUpdate(
  record: ProfileSetups,
  slot: number,
  update: PendingUpdate,
  built: BrakeSetupEntry | null,
): ProfileSetups {
  const setup = slotSetup(record, slot, built) ?? record.previous;
  return { ...record, profiles: { ...record.profiles, [String(slot)]: { setup, update } } };
}

/**
 * A pending update of the loaded slot settles once the profile has no unapplied edits: applied
 * (the points are the new ones, or moved away from the old ones) it takes the update's build,
 * reverted it keeps its old one. A record in which every slot is current is no longer needed:
 * the answer is null then, the same record when nothing changed, else the changed record.
 */
export function settlePending(
  record: ProfileSetups,
  slot: number,
  points: Points | null,
  dirty: boolean,
  built: BrakeSetupEntry,
): ProfileSetups | null {
  let next = record;
  const key = String(slot);
  const entry = record.profiles[key];
  if (entry?.update && points && !dirty) {
    const { before, after, setup } = entry.update;
    const applied = samePoints(points, after) || (before !== null && !samePoints(points, before));
    next = { ...record, profiles: { ...record.profiles, [key]: { setup: applied ? (setup ?? built) : entry.setup } } };
  }
  for (let s = 1; s <= PROFILE_SLOTS; s++) if (slotStatus(next, s, built, built) !== "current") return next;
  return null;
}

/** "Stop reminding me": every profile but the loaded one counts as made for the built setup. */
export function stopReminding(record: ProfileSetups, slot: number, built: BrakeSetupEntry): ProfileSetups {
  const key = String(slot);
  const entry = record.profiles[key] ?? { setup: slotSetup(record, slot, built) ?? record.previous };
  return { previous: built, profiles: { [key]: entry } };
}

/**
 * The record once the brake is rebuilt away from `old`: a new record that remembers `old` as the
 * build of every profile, or the same record in which every pending update without a build is
 * marked as made for `old`.
 */
export function afterRebuild(record: ProfileSetups | null, old: BrakeSetupEntry): ProfileSetups {
  if (!record) return { previous: old, profiles: {} };
  const profiles: Record<string, ProfileEntry> = {};
  for (const [slot, entry] of Object.entries(record.profiles)) {
    profiles[slot] = entry.update && !entry.update.setup ? { ...entry, update: { ...entry.update, setup: old } } : entry;
  }
  return { ...record, profiles };
}

// ---- points in foot force and between builds ------------------------------------------------

/** The foot forces at a profile's two points under a setup. */
export function pointsInFoot(points: Points, entry: BrakeSetupEntry, brakeZero: number): { zero: number; full: number } {
  const kg = kgRangeOfCalibration(points.offset, points.scale, brakeZero, COUNTS_PER_KG);
  const foot = (k: number) => footAtLoadCell(entry.correction, toModelLoadCell(entry.correction, k, entry.taredAtRest));
  return { zero: foot(kg.zeroKg), full: foot(kg.fullKg) };
}

/**
 * A profile's points moved from the build `from` to the build `to` so that it starts and reaches
 * 100 % at the same foot force. A point at or below the rest force keeps its distance below it; a
 * point the new build cannot reach moves to the nearest it can and is reported as limited. None
 * when the new points make no range.
 */
export function convertPoints(
  points: Points,
  from: BrakeSetupEntry,
  to: BrakeSetupEntry,
  brakeZero: number,
): { points: Points; limited: boolean } | null {
  const F = from.correction;
  const T = to.correction;
  const kg = kgRangeOfCalibration(points.offset, points.scale, brakeZero, COUNTS_PER_KG);
  let limited = false;
  const convert = (k: number) => {
    const load = toModelLoadCell(F, k, from.taredAtRest);
    if (load <= F.rest.loadCellKgf) return fromModelLoadCell(T, T.rest.loadCellKgf - (F.rest.loadCellKgf - load), to.taredAtRest);
    const foot = footAtLoadCell(F, load);
    if (foot < T.rest.footKgf || foot > T.reach.footMaxKgf) limited = true;
    return fromModelLoadCell(T, loadCellAtFoot(T, foot), to.taredAtRest);
  };
  const zero = convert(kg.zeroKg);
  const full = convert(kg.fullKg);
  if (!Number.isFinite(zero) || !Number.isFinite(full)) return null;
  const next = calibrationOfKgRange(zero, full, brakeZero, COUNTS_PER_KG);
  return next.scale > 0 ? { points: next, limited } : null;
}

export const LIMITED_NOTE = "One of its points is outside what this setup can reach, so it moved to the nearest it can: check it below.";

export interface CardNote {
  text: string;
  problem: boolean;
}

/** The profile as notes name it: "profile 3", or "profile 3 (Wet)" for a named one. */
export function profileNoteName(slot: number, name: string | null): string {
  return name ? `profile ${slot} (${name})` : `profile ${slot}`;
}

export interface KeepFeelInput {
  record: ProfileSetups;
  slot: number;
  points: Points | null;
  dirty: boolean;
  brakeZeroMeasured: boolean;
  brakeZero: number;
  target: BrakeSetupEntry;
  built: BrakeSetupEntry | null;
  /** "profile 3 (Wet)" and "Wet", for the failure note. */
  noteName: string;
  label: string;
}

export type KeepFeelOutcome =
  | { kind: "skipped" }
  | { kind: "converted"; points: Points; record: ProfileSetups; note: CardNote | null }
  | { kind: "failed"; note: CardNote };

/** "Keep its feel" for the loaded slot: its points converted from its own build to `target`. */
export function keepFeel(input: KeepFeelInput): KeepFeelOutcome {
  const { record, slot, points, target, built } = input;
  if (!points || input.dirty || !input.brakeZeroMeasured || slotStatus(record, slot, target, built) !== "old") return { kind: "skipped" };
  const from = slotSetup(record, slot, built) ?? record.previous;
  const converted = convertPoints(points, from, target, input.brakeZero);
  if (!converted) {
    return {
      kind: "failed",
      note: {
        text: `Couldn't convert ${input.noteName}: its points don't make a valid range for this setup. Set them with Send to ${input.label}.`,
        problem: true,
      },
    };
  }
  return {
    kind: "converted",
    points: converted.points,
    record: withPendingUpdate(record, slot, { before: points, after: converted.points }, built),
    note: converted.limited ? { text: LIMITED_NOTE, problem: false } : null,
  };
}

export const RECORDED_STANDARD_NOTE =
  "Recorded how your brake is built. This computer didn't know how it was built before, so your profiles keep their points: check them here, or set them with Send under Your brake now.";

export interface RebuildOutcome {
  /** The record to store; undefined leaves the stored one as it is. */
  record?: ProfileSetups;
  /** New points for the loaded profile, when it was converted. */
  points?: Points;
  note: CardNote | null;
}

/**
 * "My pedal is built like this now": with a remembered build the record moves on to the new
 * entry and the loaded profile keeps its feel; without one (the standard was assumed) the
 * profiles keep their points and nothing is recorded about them.
 */
export function recordRebuild(input: Omit<KeepFeelInput, "record" | "target" | "built"> & {
  record: ProfileSetups | null;
  remembered: BrakeSetupEntry | null;
  entry: BrakeSetupEntry;
}): RebuildOutcome {
  if (!input.remembered) return { note: { text: RECORDED_STANDARD_NOTE, problem: false } };
  const record = afterRebuild(input.record, input.remembered);
  const outcome = keepFeel({ ...input, record, target: input.entry, built: input.entry });
  if (outcome.kind === "converted") return { record: outcome.record, points: outcome.points, note: outcome.note };
  return { record, note: outcome.kind === "failed" ? outcome.note : null };
}

// ---- copying the profile's range onto the page ------------------------------------------------

export const COPY_MIN_KGF = 5;
export const COPY_MAX_KGF = 199;

/** The `maxFoot` a profile's 100 % force gives, and the note when the copy limits changed it. */
export function copiedMaxFoot(fullKgf: number, label: string): { maxFoot: number; note: string | null } {
  const rounded = Math.round(fullKgf);
  const maxFoot = Math.min(COPY_MAX_KGF, Math.max(COPY_MIN_KGF, Number.isFinite(rounded) ? rounded : COPY_MIN_KGF));
  if (maxFoot === rounded) return { maxFoot, note: null };
  const shown = Number.isFinite(fullKgf) ? String(Math.round(fullKgf * 10) / 10) : "—";
  return {
    maxFoot,
    note: `${label} reaches 100 % at ${shown} kgf, outside Foot force range's ${COPY_MIN_KGF}-${COPY_MAX_KGF} kgf: set to ${maxFoot}.`,
  };
}
