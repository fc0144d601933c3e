/**
 * The ".hvn" profile file: the curves and, on request, the calibrations of one profile, written
 * with a fixed key order and read back with a plain sentence for every file it can't take.
 */
import { calibrationValuesProblem, curveProblem, type CalibrationConfig, type CurveIndex, type CurveSet } from "@/features/pedal";
import { isRecord, type JsonRecord } from "@/lib/records";

export const PROFILE_FILE_TYPE = "hvn_profile";
export const PROFILE_FILE_TYPES = ["hvn_profile", "hvn_custom", "hvn_full", "hvn_shared"] as const;
export const PROFILE_FILE_EXTENSION = "hvn";
export const PROFILE_FILTER_NAME = "HVN Configuration File";
export const PROFILE_GENERATOR = "Halvorn Configurator";
/** The largest file the back end saves, and so the largest one the page reads. */
export const MAX_PROFILE_FILE_BYTES = 10 * 1_048_576;

export const CORRUPTED_FILE_TEXT = "Failed to read file. It might be corrupted.";
export const INVALID_FORMAT_TEXT = "Invalid profile format.";

/** The pedal channels in file order, with their curve index and calibration fields. */
export const PROFILE_CHANNELS = [
  { key: "clutch", channel: "ch1", index: 0, name: "Clutch" },
  { key: "brake", channel: "ch2", index: 1, name: "Brake" },
  { key: "throttle", channel: "ch3", index: 2, name: "Throttle" },
] as const;

/** Three flags in the order clutch, brake, throttle. */
export type ChannelFlags = readonly [boolean, boolean, boolean];

export type CalibrationValues = Partial<Omit<CalibrationConfig, "report_id">>;

export interface CalibrationOrigin {
  pedalUid: string | null;
  firmware: string | null;
}

export interface ImportedProfile {
  curves: Partial<Record<CurveIndex, number[]>>;
  config: CalibrationValues;
  origin: CalibrationOrigin;
}

export type ProfileReadResult = { ok: true; profile: ImportedProfile } | { ok: false; problem: string };

export interface ProfileFileInput {
  name: string;
  createdAt: Date;
  curves: Partial<CurveSet>;
  config: CalibrationValues | null;
  includeCurves: ChannelFlags;
  includeCalibrations: ChannelFlags;
  pedalUid: string | null;
  firmwareVersion: string | null;
}

interface ChannelEntry {
  curve?: number[];
  calibration?: { offset: number | undefined; scale: number | undefined };
}

export interface ProfileFile {
  metadata: {
    fileVersion: 1;
    createdAt: string;
    generator: string;
    profileName: string;
    pedalUid?: string;
    firmware?: string;
  };
  type: string;
  software: { clutch: ChannelEntry; brake: ChannelEntry; throttle: ChannelEntry };
  hardware: Record<string, never>;
}

/** A UID in its compared form: hex digits only, in capitals. */
export function normalisePedalUid(uid: string): string {
  return uid.replace(/[^0-9a-f]/gi, "").toUpperCase();
}

export function buildProfileFile(input: ProfileFileInput): ProfileFile {
  const metadata: ProfileFile["metadata"] = {
    fileVersion: 1,
    createdAt: input.createdAt.toISOString(),
    generator: PROFILE_GENERATOR,
    profileName: input.name.toUpperCase(),
  };
  if (input.includeCalibrations.some(Boolean)) {
    const uid = input.pedalUid === null ? "" : normalisePedalUid(input.pedalUid);
    if (uid !== "") metadata.pedalUid = uid;
    if (input.firmwareVersion) metadata.firmware = input.firmwareVersion;
  }
  const entry = ({ channel, index }: (typeof PROFILE_CHANNELS)[number]): ChannelEntry => {
    const out: ChannelEntry = {};
    const curve = input.curves[index];
    if (input.includeCurves[index] && curve) out.curve = [...curve];
    if (input.includeCalibrations[index] && input.config) {
      out.calibration = { offset: input.config[`${channel}_offset`], scale: input.config[`${channel}_scale`] };
    }
    return out;
  };
  const [clutch, brake, throttle] = PROFILE_CHANNELS;
  return {
    metadata,
    type: PROFILE_FILE_TYPE,
    software: { clutch: entry(clutch), brake: entry(brake), throttle: entry(throttle) },
    hardware: {},
  };
}

/** The file's text: JSON indented by two spaces, keys in the order built. */
export function profileFileText(file: ProfileFile): string {
  return JSON.stringify(file, null, 2);
}

/** The name offered in the save dialog: runs of white space become "_". */
export function profileFileName(displayName: string): string {
  return `${displayName.replace(/\s+/g, "_")}.${PROFILE_FILE_EXTENSION}`;
}

const encoder = new TextEncoder();

function tooLarge(text: string): boolean {
  // A character is at least one byte and at most three (a UTF-16 unit) in UTF-8.
  if (text.length > MAX_PROFILE_FILE_BYTES) return true;
  if (text.length * 3 <= MAX_PROFILE_FILE_BYTES) return false;
  return encoder.encode(text).length > MAX_PROFILE_FILE_BYTES;
}

/** An object where one is expected; null, a list, a text or a number count as missing. */
function recordOr(value: unknown): JsonRecord {
  return isRecord(value) ? value : {};
}

const present = (value: unknown) => value !== undefined && value !== null;

function originOf(metadata: JsonRecord): CalibrationOrigin {
  const uid = typeof metadata.pedalUid === "string" ? normalisePedalUid(metadata.pedalUid) : "";
  const firmware = metadata.firmware;
  return {
    pedalUid: uid === "" ? null : uid,
    firmware: typeof firmware === "string" && firmware !== "" ? firmware : null,
  };
}

/** Reads a profile file's text; every file it refuses gets one sentence for the user. */
export function readProfileFile(text: string): ProfileReadResult {
  if (tooLarge(text)) return { ok: false, problem: CORRUPTED_FILE_TEXT };
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { ok: false, problem: CORRUPTED_FILE_TEXT };
  }
  if (!isRecord(parsed) || !(PROFILE_FILE_TYPES as readonly unknown[]).includes(parsed.type)) {
    return { ok: false, problem: INVALID_FORMAT_TEXT };
  }
  const software = recordOr(parsed.software);
  const topCurves = parsed.curves;
  const topConfig = recordOr(parsed.config);
  const profile: ImportedProfile = { curves: {}, config: {}, origin: originOf(recordOr(parsed.metadata)) };

  for (const { key, channel, index, name } of PROFILE_CHANNELS) {
    const refuse = (problem: string): ProfileReadResult => ({
      ok: false,
      problem: `This profile can't be imported. ${name}: ${problem}`,
    });
    const entry = recordOr(software[key]);
    // Older files keep their curves in a top-level list or map.
    const curve = [
      entry.curve,
      Array.isArray(topCurves) ? topCurves[index] : undefined,
      isRecord(topCurves) ? topCurves[key] : undefined,
    ].find(present);
    if (curve !== undefined) {
      const problem = curveProblem(curve);
      if (problem) return refuse(problem);
      profile.curves[index] = [...(curve as number[])];
    }

    const calibration = recordOr(entry.calibration);
    const offset = [calibration.offset, topConfig[`${channel}_offset`]].find(present);
    const scale = [calibration.scale, topConfig[`${channel}_scale`]].find(present);
    if (offset !== undefined || scale !== undefined) {
      const problem = calibrationValuesProblem(offset, scale);
      if (problem) return refuse(problem);
      profile.config[`${channel}_offset`] = offset as number;
      profile.config[`${channel}_scale`] = scale as number;
    }
  }
  return { ok: true, profile };
}

/** Whether a read file carries any calibration value. */
export function hasCalibration(profile: ImportedProfile): boolean {
  return Object.keys(profile.config).length > 0;
}

/**
 * Whether a file's calibrations fit the connected pedal. `pedalUid` is the pedal's normalised
 * UID (null when unknown), `firmwareVersion` its firmware version.
 */
export function describeCalibrationOrigin(
  origin: CalibrationOrigin,
  pedalUid: string | null,
  firmwareVersion: string | null,
): string {
  if (origin.pedalUid === null) {
    return "The file doesn't say which pedal these were measured on. They only fit that pedal.";
  }
  if (pedalUid === null || normalisePedalUid(pedalUid) === "") {
    return "The app can't tell whether these were measured on this pedal. They only fit the pedal they were measured on.";
  }
  if (origin.pedalUid !== normalisePedalUid(pedalUid)) return "Measured on another pedal: they don't fit this one.";
  if (origin.firmware !== null && firmwareVersion !== null && origin.firmware !== firmwareVersion) {
    return `Measured on this pedal, with firmware ${origin.firmware} (it now runs ${firmwareVersion}).`;
  }
  return "Measured on this pedal.";
}
