/**
 * Share codes on the page: what the user typed, what the server answered and the codes this
 * computer made, each checked before it is used.
 */
import { CURVE_MAX, CURVE_POINTS, type CurveSet } from "@/features/pedal";
import type { KeyStore } from "@/lib/key-store";
import { retryMinutes } from "@/lib/errors";
import { isRecord, type JsonRecord } from "@/lib/records";

export const CODE_ALPHABET = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
export const SHARE_KINDS = ["mechanical-setup", "profile"] as const;
export const SHARE_PEDALS = ["brake", "clutch", "throttle"] as const;
export const MAX_SHARE_NAME = 40;
export const MAX_REMEMBERED = 50;
export const SHARED_CODES_KEY = "hvnSharedCodes";
export const CURVE_KEYS = ["clutch", "brake", "throttle"] as const;

export type ShareKind = (typeof SHARE_KINDS)[number];
export type SharePedal = (typeof SHARE_PEDALS)[number];
export type CurveKey = (typeof CURVE_KEYS)[number];

export const NOT_A_CODE_TEXT = "That isn't a share code.";

/** A failed share operation, shaped like the back end's ShareError. */
export interface ShareFailure {
  kind: string;
  message: string;
  retryAfter: number | null;
}

export interface ProfileShareContent {
  curves: Partial<Record<CurveKey, number[]>>;
}

export interface Share {
  code: string;
  kind: ShareKind;
  name: string;
  content: JsonRecord;
  sharedAt: string;
  pedal?: SharePedal;
  modelVersion?: string;
}

export interface NewShare {
  code: string;
  deleteKey: string;
  expires: string;
}

/** One code made on this computer. `deleteKey` is what lets it be deleted: never log it. */
export interface RememberedShare {
  code: string;
  deleteKey: string;
  expires: string;
  kind: ShareKind;
  pedal?: string;
  name: string;
  sharedAt: string;
}

export type Checked<T> = { ok: true; value: T } | { ok: false; problem: string };

const alphabet = new Set(CODE_ALPHABET);

/** The code in a typed text ("s 2345 6789", "S23456789", ...), or null when it holds none. */
export function normaliseShareCode(text: string): string | null {
  let s = text.trim().toUpperCase();
  if (/^S[\s-]/u.test(s)) s = s.slice(2);
  s = s.replace(/[\s-]/gu, "");
  if (s.length === 9 && s.startsWith("S")) s = s.slice(1);
  if (s.length !== 8 || ![...s].every((c) => alphabet.has(c))) return null;
  return `S-${s.slice(0, 4)}-${s.slice(4)}`;
}

export const isShareCode = (value: unknown): value is string =>
  typeof value === "string" && normaliseShareCode(value) === value;

const isKind = (value: unknown): value is ShareKind => (SHARE_KINDS as readonly unknown[]).includes(value);
const SERVER_DATE = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3})?Z$/;
export const isServerDate = (value: unknown): value is string => typeof value === "string" && SERVER_DATE.test(value);

function isOneLine(text: string): boolean {
  for (const char of text) {
    const c = char.codePointAt(0) as number;
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c === 0x2028 || c === 0x2029) return false;
  }
  return true;
}

/** The trimmed name, or the problem with it. */
export function checkShareName(name: unknown): Checked<string> {
  if (typeof name !== "string") return { ok: false, problem: "The name must be text" };
  const trimmed = name.trim();
  if (trimmed === "") return { ok: false, problem: "The name is empty" };
  if ([...trimmed].length > MAX_SHARE_NAME) return { ok: false, problem: `The name is over ${MAX_SHARE_NAME} characters` };
  if (!isOneLine(trimmed)) return { ok: false, problem: "The name must be one line of plain text" };
  return { ok: true, value: trimmed };
}

const isCurve = (value: unknown): value is number[] =>
  Array.isArray(value) &&
  value.length === CURVE_POINTS &&
  value.every((p) => typeof p === "number" && Number.isInteger(p) && p >= 0 && p <= CURVE_MAX);

function checkProfileContent(content: unknown): Checked<ProfileShareContent> {
  if (!isRecord(content)) return { ok: false, problem: "The content must be an object" };
  const other = Object.keys(content).find((key) => key !== "curves");
  if (other !== undefined) return { ok: false, problem: `The content may hold only curves, not "${other}"` };
  const curves = content.curves;
  if (!isRecord(curves)) return { ok: false, problem: "The content must hold curves" };
  const checked: Partial<Record<CurveKey, number[]>> = {};
  for (const [key, curve] of Object.entries(curves)) {
    if (!(CURVE_KEYS as readonly string[]).includes(key)) return { ok: false, problem: `Unknown curve "${key}"` };
    if (!isCurve(curve)) return { ok: false, problem: `A curve must be ${CURVE_POINTS} whole numbers from 0 to 65,535` };
    checked[key as CurveKey] = [...curve];
  }
  if (Object.keys(checked).length === 0) return { ok: false, problem: "The content holds no curve" };
  return { ok: true, value: { curves: checked } };
}

/** The server's answer to opening a code, checked field by field. */
export function checkShare(answer: unknown): Checked<Share> {
  const fail = (problem: string): Checked<Share> => ({ ok: false, problem });
  if (!isRecord(answer)) return fail("The answer is not a share");
  if (!isShareCode(answer.code)) return fail("The answer has no valid code");
  if (!isKind(answer.kind)) return fail("The answer has an unknown kind");
  if (!isServerDate(answer.sharedAt)) return fail("The answer has no valid date");
  const name = checkShareName(answer.name);
  if (!name.ok) return name;
  const base = { code: answer.code, kind: answer.kind, name: name.value, sharedAt: answer.sharedAt };
  if (answer.kind === "mechanical-setup") {
    if (!(SHARE_PEDALS as readonly unknown[]).includes(answer.pedal)) return fail("The answer has an unknown pedal");
    if (!isRecord(answer.content)) return fail("The answer holds no config");
    const model = answer.modelVersion;
    if (model !== undefined && (typeof model !== "string" || [...model].length > 64)) {
      return fail("The answer has an invalid model version");
    }
    const share: Share = { ...base, content: answer.content, pedal: answer.pedal as SharePedal };
    if (model !== undefined) share.modelVersion = model;
    return { ok: true, value: share };
  }
  const content = checkProfileContent(answer.content);
  if (!content.ok) return content;
  return { ok: true, value: { ...base, content: content.value as unknown as JsonRecord } };
}

const DELETE_KEY = /^[A-Za-z0-9_-]{16,128}$/;

/** The server's answer to creating a share. */
export function checkNewShare(answer: unknown): Checked<NewShare> {
  if (!isRecord(answer)) return { ok: false, problem: "The answer is not a new share" };
  if (!isShareCode(answer.code)) return { ok: false, problem: "The answer has no valid code" };
  if (typeof answer.deleteKey !== "string" || !DELETE_KEY.test(answer.deleteKey)) {
    return { ok: false, problem: "The answer has no valid delete key" };
  }
  if (!isServerDate(answer.expires)) return { ok: false, problem: "The answer has no valid expiry" };
  return { ok: true, value: { code: answer.code, deleteKey: answer.deleteKey, expires: answer.expires } };
}

function isRemembered(value: unknown): value is RememberedShare {
  return (
    isRecord(value) &&
    isShareCode(value.code) &&
    typeof value.deleteKey === "string" &&
    typeof value.name === "string" &&
    typeof value.sharedAt === "string" &&
    typeof value.expires === "string" &&
    isKind(value.kind)
  );
}

/** The codes made on this computer, newest first; anything unreadable counts as none. */
export function readRememberedShares(storage: KeyStore): RememberedShare[] {
  let parsed: unknown;
  try {
    const text = storage.getItem(SHARED_CODES_KEY);
    if (text === null) return [];
    parsed = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter(isRemembered).slice(0, MAX_REMEMBERED);
}

/** Stores the list cut to its limit; a storage that refuses leaves the old list. */
export function writeRememberedShares(storage: KeyStore, shares: readonly RememberedShare[]): void {
  try {
    storage.setItem(SHARED_CODES_KEY, JSON.stringify(shares.slice(0, MAX_REMEMBERED)));
  } catch {
    // The share itself stands; only this computer's list of it is not updated.
  }
}

export function rememberShare(storage: KeyStore, share: RememberedShare): void {
  const others = readRememberedShares(storage).filter((s) => s.code !== share.code);
  writeRememberedShares(storage, [share, ...others]);
}

export function forgetShare(storage: KeyStore, code: string): void {
  writeRememberedShares(
    storage,
    readRememberedShares(storage).filter((s) => s.code !== code),
  );
}

const minutes = (retryAfter: number | null) => {
  const n = retryMinutes(retryAfter ?? 60);
  return `${n} minute${n === 1 ? "" : "s"}`;
};

/** Words for a share that couldn't be made. */
export function shareFailureText(failure: ShareFailure): string {
  if (failure.kind === "rateLimited") return `Too many shares from this computer. Try again in ${minutes(failure.retryAfter)}.`;
  return `Couldn't share: ${failure.message}. Try again later, or export a file.`;
}

/** Words for a code that couldn't be opened. */
export function openFailureText(failure: ShareFailure): string {
  if (failure.kind === "notFound") {
    return failure.message === NOT_A_CODE_TEXT ? NOT_A_CODE_TEXT : "This code doesn't exist or has expired.";
  }
  if (failure.kind === "rateLimited") return `Too many codes from this computer. Try again in ${minutes(failure.retryAfter)}.`;
  return `Couldn't open the code: ${failure.message}.`;
}

/** The content of a curve share: the ticked curves in the order clutch, brake, throttle. */
export function curvesToShareContent(curves: Partial<CurveSet>, flags: readonly boolean[]): ProfileShareContent {
  const out: Partial<Record<CurveKey, number[]>> = {};
  CURVE_KEYS.forEach((key, index) => {
    const curve = curves[index as 0 | 1 | 2];
    if (flags[index] && curve) out[key] = [...curve];
  });
  return { curves: out };
}

/** A date of the server as day, short month and year in the user's locale; other text as it is. */
export function formatShareDate(text: string): string {
  if (!isServerDate(text)) return text;
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return text;
  return date.toLocaleDateString(undefined, { day: "numeric", month: "short", year: "numeric" });
}

export const shareKindLabel = (kind: ShareKind) => (kind === "profile" ? "Curves" : "Mechanical Setup");
