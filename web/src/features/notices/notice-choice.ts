/** Which accepted notices show, in which order, until when, and which ones the user closed. */
import type { KeyStore } from "@/lib/key-store";
import { BUILD_KIND, inRange, parseNoticeTime, type Notice, type NoticeLevel } from "@/features/notices/notice-check";

export const MAX_SHOWN = 3;
export const DISMISSED_KEY = "hvn_dismissed_notices";
/** A closed notice is remembered until this long after its end. */
export const DISMISSED_KEEP_MS = 2_592_000_000;
export const EXPIRY_GRACE_MS = 1_000;
/** The longest delay setTimeout holds; a longer one would fire at once. */
export const MAX_TIMER_MS = 2_147_483_647;

const LEVEL_RANK: Record<NoticeLevel, number> = { important: 0, warning: 1, info: 2 };

/** What the notice targets are matched against; null while unknown. */
export interface NoticeFacts {
  appVersion: string | null;
  firmwareVersion: string | null;
  os: string | null;
}

function targetsHold(notice: Notice, facts: NoticeFacts): boolean {
  const { app, firmware, os, builds } = notice.targets ?? {};
  if (app && (facts.appVersion === null || !inRange(facts.appVersion, app))) return false;
  if (firmware && (facts.firmwareVersion === null || !inRange(facts.firmwareVersion, firmware))) return false;
  if (os && (facts.os === null || !os.includes(facts.os))) return false;
  if (builds && !builds.includes(BUILD_KIND)) return false;
  return true;
}

/** The notices to show now: current, not closed, meant for this app; by level, newest, id; at most 3. */
export function chooseNotices(
  notices: readonly Notice[],
  facts: NoticeFacts,
  closed: ReadonlySet<string>,
  nowMs: number,
): Notice[] {
  const startOf = (n: Notice) => parseNoticeTime(n.start) ?? 0;
  return notices
    .filter((n) => (parseNoticeTime(n.end) ?? 0) > nowMs && !closed.has(n.id) && targetsHold(n, facts))
    .sort(
      (a, b) =>
        LEVEL_RANK[a.level] - LEVEL_RANK[b.level] ||
        startOf(b) - startOf(a) ||
        (a.id < b.id ? -1 : a.id > b.id ? 1 : 0),
    )
    .slice(0, MAX_SHOWN);
}

/** When to choose again: a second after the earliest end, clamped to what a timer can hold. */
export function expiryDelay(shown: readonly Notice[], nowMs: number): number | null {
  if (shown.length === 0) return null;
  const earliest = Math.min(...shown.map((n) => parseNoticeTime(n.end) ?? nowMs));
  const delay = earliest + EXPIRY_GRACE_MS - nowMs;
  return Math.min(MAX_TIMER_MS, Math.max(EXPIRY_GRACE_MS, delay));
}

/** The remembered closed notices {id: end}, without entries that are unreadable or long over. */
export function readDismissed(storage: Pick<KeyStore, "getItem">, nowMs: number): Record<string, string> {
  let parsed: unknown;
  try {
    const raw = storage.getItem(DISMISSED_KEY);
    parsed = raw === null ? {} : JSON.parse(raw);
  } catch {
    return {};
  }
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return {};
  // Without a prototype an id such as "__proto__" stays an ordinary entry.
  const kept = Object.create(null) as Record<string, string>;
  for (const [id, end] of Object.entries(parsed as Record<string, unknown>)) {
    if (typeof end !== "string") continue;
    const endMs = parseNoticeTime(end);
    if (endMs === null || endMs < nowMs - DISMISSED_KEEP_MS) continue;
    kept[id] = end;
  }
  return kept;
}

/** Remembers a closed notice; throws when storage refuses it. */
export function rememberDismissed(storage: KeyStore, notice: Notice, nowMs: number): Record<string, string> {
  const next = { ...readDismissed(storage, nowMs), [notice.id]: notice.end };
  storage.setItem(DISMISSED_KEY, JSON.stringify(next));
  return next;
}
