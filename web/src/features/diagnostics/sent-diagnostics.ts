/**
 * Sending and deleting diagnostics: what the server's answers mean, and the list of sent uploads
 * kept so that the user can delete them early. The delete keys in that list are never logged.
 */
import type { KeyStore } from "@/lib/key-store";
import { errorText, retryMinutes } from "@/lib/errors";
import type { Invoke, SupportAnswer } from "@/lib/shell";

export const SENT_DIAGNOSTICS_KEY = "hvn_sent_diagnostics";
export const MAX_SENT = 20;
/** Assumed when a rate-limit answer says nothing about the wait. */
const DEFAULT_RETRY_AFTER_S = 3600;

export type { SupportAnswer };

export interface SentDiagnostics {
  code: string;
  deleteKey: string;
  deleteAfter: string;
  /** ISO 8601 UTC with milliseconds. */
  sentAt: string;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function isSent(value: unknown): value is SentDiagnostics {
  return (
    isObject(value) &&
    typeof value.code === "string" &&
    typeof value.deleteKey === "string" &&
    typeof value.deleteAfter === "string" &&
    typeof value.sentAt === "string"
  );
}

export function readSent(storage: Pick<KeyStore, "getItem">): SentDiagnostics[] {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(SENT_DIAGNOSTICS_KEY) ?? "[]");
    if (!Array.isArray(parsed)) return [];
    return parsed
      .filter(isSent)
      .slice(0, MAX_SENT)
      .map(({ code, deleteKey, deleteAfter, sentAt }) => ({ code, deleteKey, deleteAfter, sentAt }));
  } catch {
    return [];
  }
}

/** The list with a new upload first; an older entry of the same code goes. */
export function withSent(list: readonly SentDiagnostics[], entry: SentDiagnostics): SentDiagnostics[] {
  return [entry, ...list.filter((e) => e.code !== entry.code)].slice(0, MAX_SENT);
}

/** Stores the list; throws when storage refuses it (a full storage is reported by the caller). */
export function writeSent(storage: Pick<KeyStore, "setItem">, list: readonly SentDiagnostics[]): void {
  storage.setItem(SENT_DIAGNOSTICS_KEY, JSON.stringify(list));
}

function parseBody(body: string): unknown {
  try {
    return JSON.parse(body);
  } catch {
    return null;
  }
}

export type SendOutcome = { ok: true; sent: SentDiagnostics } | { ok: false; text: string };

export function sendFailureText(reason: string): string {
  return `Couldn't send the diagnostics: ${reason}. Try again later, or use Email Support.`;
}

/** What an answer of support_send means for the user. */
export function sendOutcome(answer: SupportAnswer, now: Date): SendOutcome {
  const body = parseBody(answer.body);
  if (answer.status === 201 && isObject(body)) {
    const { code, deleteKey, deleteAfter } = body;
    if (typeof code === "string" && typeof deleteKey === "string" && typeof deleteAfter === "string") {
      return { ok: true, sent: { code, deleteKey, deleteAfter, sentAt: now.toISOString() } };
    }
  }
  if (answer.status === 429) {
    const minutes = retryMinutes(answer.retryAfter ?? DEFAULT_RETRY_AFTER_S);
    return { ok: false, text: `Too many uploads from this computer. Try again in ${minutes} minute${minutes === 1 ? "" : "s"}.` };
  }
  const error = isObject(body) && isObject(body.error) ? body.error.message : undefined;
  const reason = typeof error === "string" && error.trim() !== "" ? error : `the server answered ${answer.status}`;
  return { ok: false, text: sendFailureText(reason) };
}

/** Sends the upload; never rejects. */
export async function sendDiagnostics(
  invoke: Invoke,
  uploadJson: string,
  now: () => Date,
): Promise<SendOutcome> {
  try {
    const answer = await invoke("support_send", { body: uploadJson });
    return sendOutcome(answer, now());
  } catch (error) {
    return { ok: false, text: sendFailureText(errorText(error)) };
  }
}

export type DeleteOutcome = { ok: true } | { ok: false; text: string };

/** Deletes an upload on the server; 404 counts as gone. Never rejects. */
export async function deleteDiagnostics(
  invoke: Invoke,
  entry: SentDiagnostics,
): Promise<DeleteOutcome> {
  try {
    const answer = await invoke("support_delete", { code: entry.code, deleteKey: entry.deleteKey });
    if (answer.status === 204 || answer.status === 404) return { ok: true };
    return { ok: false, text: `Couldn't delete ${entry.code}: the server answered ${answer.status}. Try again later.` };
  } catch (error) {
    return { ok: false, text: `Couldn't delete ${entry.code}: ${errorText(error)}. Try again later.` };
  }
}
