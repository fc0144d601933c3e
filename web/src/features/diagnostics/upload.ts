/**
 * The diagnostics upload: which parts are sent, how they are cut to the size limit, and the
 * check the server applies, run here first so that the user sees the problem before sending.
 */
import { SUPPORT_CODE_PATTERN } from "@/features/diagnostics/support-code";

export const MAX_UPLOAD_BYTES = 2_097_152;
export const MAX_UPLOAD_MB = 2;
export const MAX_MESSAGE = 2000;
export const MAX_EMAIL = 254;

export const PART_NAMES = ["versions", "pedal", "frontendLog", "systemLog"] as const;
export type PartName = (typeof PART_NAMES)[number];
export type OptionalPart = Exclude<PartName, "versions">;

export const PART_LABELS: Record<PartName, string> = {
  versions: "Versions (always sent)",
  pedal: "Pedal settings and support code",
  frontendLog: "App log",
  systemLog: "System log file",
};

export interface UploadVersions {
  appVersion: string;
  buildKind: "customer";
  os: string;
  osVersion: string;
  firmwareVersion: string | null;
}

export interface PedalPart {
  supportCode: string;
  settings: string;
}

/** What was collected, already masked. */
export interface Diagnostics {
  versions: UploadVersions;
  frontendLog: string;
  systemLog: string;
  pedal: PedalPart | null;
}

export interface UploadParts {
  frontendLog?: string;
  systemLog?: string;
  pedal?: PedalPart;
}

export interface Upload {
  versions: UploadVersions;
  parts: UploadParts;
  message?: string;
  email?: string;
}

const encoder = new TextEncoder();

export function utf8Bytes(text: string): number {
  return encoder.encode(text).length;
}

/** Bytes a value takes as JSON text. */
export function jsonBytes(value: unknown): number {
  return utf8Bytes(JSON.stringify(value) ?? "");
}

/**
 * A log measured once: the JSON bytes of each line with its line break, so that cutting it to
 * a size is a running sum instead of a new measurement per dropped line.
 */
export interface MeasuredLog {
  text: string;
  /** Where each line ends (after its line feed), as indexes into text. */
  ends: number[];
  /** JSON bytes of each line, its line feed included. */
  bytes: number[];
  /** JSON bytes of the whole text, quotes included. */
  total: number;
}

export function measureLog(text: string): MeasuredLog {
  const ends: number[] = [];
  const bytes: number[] = [];
  let start = 0;
  while (start < text.length) {
    const feed = text.indexOf("\n", start);
    const end = feed < 0 ? text.length : feed + 1;
    // JSON escapes character by character, so the pieces' sizes add up to the whole.
    bytes.push(jsonBytes(text.slice(start, end)) - 2);
    ends.push(end);
    start = end;
  }
  return { text, ends, bytes, total: bytes.reduce((sum, n) => sum + n, 2) };
}

/** The log without as many whole lines from its start as it takes to lose `excess` bytes. */
export function cutLog(log: MeasuredLog, excess: number): { text: string; removed: number } {
  if (excess <= 0) return { text: log.text, removed: 0 };
  let removed = 0;
  for (let i = 0; i < log.bytes.length; i++) {
    removed += log.bytes[i] ?? 0;
    if (removed >= excess) return { text: log.text.slice(log.ends[i]), removed };
  }
  return { text: "", removed };
}

export interface UploadChoice {
  chosen: ReadonlySet<OptionalPart>;
  message: string;
  email: string;
}

export interface BuiltUpload {
  upload: Upload;
  /** A log had to lose its oldest lines. */
  shortened: boolean;
  /** Over the limit even after shortening: the text to show. */
  tooLarge: string | null;
}

export interface MeasuredDiagnostics {
  diagnostics: Diagnostics;
  frontendLog: MeasuredLog;
  systemLog: MeasuredLog;
  pedalBytes: number;
}

export function measureDiagnostics(diagnostics: Diagnostics): MeasuredDiagnostics {
  return {
    diagnostics,
    frontendLog: measureLog(diagnostics.frontendLog),
    systemLog: measureLog(diagnostics.systemLog),
    pedalBytes: diagnostics.pedal ? jsonBytes(diagnostics.pedal) : 0,
  };
}

const KEY_BYTES: Record<OptionalPart, number> = {
  frontendLog: utf8Bytes('"frontendLog":'),
  systemLog: utf8Bytes('"systemLog":'),
  pedal: utf8Bytes('"pedal":'),
};

/** Bytes of {"parts":{...},"message":"..."} from the sizes of its pieces. */
function limitedBytes(partSizes: Partial<Record<OptionalPart, number>>, message: string): number {
  const entries = Object.entries(partSizes) as [OptionalPart, number][];
  const inner = entries.reduce((sum, [name, size]) => sum + KEY_BYTES[name] + size, 0) + Math.max(0, entries.length - 1);
  return utf8Bytes('{"parts":{') + inner + utf8Bytes('},"message":') + jsonBytes(message) + 1;
}

/** The upload for the user's choices, cut to the limit: logs lose their oldest lines first. */
export function buildUpload(measured: MeasuredDiagnostics, choice: UploadChoice): BuiltUpload {
  const { diagnostics } = measured;
  const message = choice.message.trim();
  const email = choice.email.trim();
  const take = (name: OptionalPart) => choice.chosen.has(name) && (name !== "pedal" || diagnostics.pedal !== null);
  const sizes: Partial<Record<OptionalPart, number>> = {};
  if (take("frontendLog")) sizes.frontendLog = measured.frontendLog.total;
  if (take("systemLog")) sizes.systemLog = measured.systemLog.total;
  if (take("pedal")) sizes.pedal = measured.pedalBytes;

  const texts: { frontendLog: string; systemLog: string } = {
    frontendLog: diagnostics.frontendLog,
    systemLog: diagnostics.systemLog,
  };
  let excess = limitedBytes(sizes, message) - MAX_UPLOAD_BYTES;
  let shortened = false;
  for (const name of ["systemLog", "frontendLog"] as const) {
    const size = sizes[name];
    if (excess <= 0 || size === undefined) continue;
    const cut = cutLog(measured[name], excess);
    texts[name] = cut.text;
    sizes[name] = size - cut.removed;
    excess -= cut.removed;
    shortened = true;
  }

  const parts: UploadParts = {};
  if (sizes.frontendLog !== undefined) parts.frontendLog = texts.frontendLog;
  if (sizes.systemLog !== undefined) parts.systemLog = texts.systemLog;
  if (sizes.pedal !== undefined && diagnostics.pedal) parts.pedal = diagnostics.pedal;
  const upload: Upload = { versions: diagnostics.versions, parts };
  if (message !== "") upload.message = message;
  if (email !== "") upload.email = email;
  const tooLarge = excess > 0 ? `The diagnostics are over ${MAX_UPLOAD_MB} MB even after shortening the logs.` : null;
  return { upload, shortened, tooLarge };
}

/** The KB a part adds to the upload: 0 stays 0, anything else at least 1. */
export function partKilobytes(bytes: number): number {
  return bytes === 0 ? 0 : Math.max(1, Math.round(bytes / 1024));
}

/** The bytes one part adds to the upload's JSON. */
export function partBytes(upload: Upload, name: PartName): number {
  if (name === "versions") return jsonBytes({ versions: upload.versions }) - 2;
  const value = upload.parts[name];
  return value === undefined ? 0 : jsonBytes({ [name]: value }) - 2;
}

const APP_VERSION = /^\d{1,5}\.\d{1,5}\.\d{1,5}(?:[-+][A-Za-z0-9.-]{1,40})?$/;
const OS_VERSION = /^\d{1,5}\.\d{1,5}$/;
const BUILD_KINDS = ["customer", "standalone"];
const OSES = ["windows", "macos", "linux"];

function codePoints(text: string): number {
  return [...text].length;
}

function isEmail(text: string): boolean {
  if (codePoints(text) > MAX_EMAIL || /\s/u.test(text)) return false;
  const at = text.split("@");
  return at.length === 2 && at[0] !== "" && at[1] !== "";
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

export interface UploadProblem {
  field: string;
  problem: string;
}

/** The server's check of an upload, in its order; the first problem or null. */
export function checkUpload(upload: unknown): UploadProblem | null {
  const fail = (field: string, problem: string) => ({ field, problem });
  if (!isObject(upload)) return fail("(the upload)", "must be a JSON object");
  const { versions, parts, message, email } = upload;
  if (!isObject(versions)) return fail("versions", "missing");
  if (typeof versions.appVersion !== "string" || !APP_VERSION.test(versions.appVersion)) {
    return fail("versions.appVersion", "must be a version like 1.4.0");
  }
  if (typeof versions.buildKind !== "string" || !BUILD_KINDS.includes(versions.buildKind)) {
    return fail("versions.buildKind", `must be one of ${BUILD_KINDS.join(", ")}`);
  }
  if (typeof versions.os !== "string" || !OSES.includes(versions.os)) {
    return fail("versions.os", `must be one of ${OSES.join(", ")}`);
  }
  if (typeof versions.osVersion !== "string" || !OS_VERSION.test(versions.osVersion)) {
    return fail("versions.osVersion", "must be major.minor");
  }
  const firmware = versions.firmwareVersion;
  if (firmware !== null && (typeof firmware !== "string" || !APP_VERSION.test(firmware))) {
    return fail("versions.firmwareVersion", "must be a version like 1.2.0, or null");
  }
  if (!isObject(parts)) return fail("parts", "missing");
  for (const name of ["frontendLog", "systemLog"]) {
    if (parts[name] !== undefined && typeof parts[name] !== "string") return fail(`parts.${name}`, "must be text");
  }
  if (parts.pedal !== undefined) {
    if (!isObject(parts.pedal)) return fail("parts.pedal", "must be an object");
    const { supportCode, settings } = parts.pedal;
    if (typeof supportCode !== "string" || !SUPPORT_CODE_PATTERN.test(supportCode)) {
      return fail("parts.pedal.supportCode", "must be the pedal's support code");
    }
    if (typeof settings !== "string") return fail("parts.pedal.settings", "must be text");
  }
  if (message !== undefined && message !== "") {
    if (typeof message !== "string") return fail("message", "must be text");
    if (codePoints(message) > MAX_MESSAGE) return fail("message", `at most ${MAX_MESSAGE} characters`);
  }
  if (email !== undefined && email !== "" && (typeof email !== "string" || !isEmail(email))) {
    return fail("email", `must be one address with one @, at most ${MAX_EMAIL} characters`);
  }
  return null;
}

/** The sentence the user sees for a problem of the upload. */
export function uploadProblemText(problem: UploadProblem): string {
  if (problem.field === "email") return "The email address isn't valid: one @ with text on both sides, no spaces.";
  if (problem.field === "message") return `The message can have at most ${MAX_MESSAGE} characters.`;
  return `The diagnostics can't be sent: ${problem.field}: ${problem.problem}`;
}
