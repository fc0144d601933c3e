/** The object a firmware flash fails with. */
export interface FlashError {
  code: string;
  message: string;
  inUpdateMode?: boolean;
  log?: unknown;
}

/** The object the share-code commands fail with. */
export interface ShareError {
  kind: string;
  message: string;
  retryAfter?: number | null;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object";
}

export function isFlashError(value: unknown): value is FlashError {
  return isRecord(value) && typeof value.code === "string" && typeof value.message === "string";
}

export function isShareError(value: unknown): value is ShareError {
  return isRecord(value) && typeof value.kind === "string" && typeof value.message === "string";
}

/**
 * The text shown for any failure: the message of an error object (an Error or an error record
 * of the back end), else the value's text form.
 */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (isRecord(error) && typeof error.message === "string") return error.message;
  if (isRecord(error)) {
    try {
      const json = JSON.stringify(error);
      if (json !== undefined) return json;
    } catch {
      // A value JSON cannot write (a cycle, a bigint) falls back to its plain text form.
    }
  }
  return String(error);
}

/** Minutes to tell the user to wait after a rate limit: whole minutes, rounded up, at least 1. */
export function retryMinutes(retryAfterSeconds: unknown): number {
  if (typeof retryAfterSeconds !== "number" || !Number.isFinite(retryAfterSeconds)) return 1;
  return Math.max(1, Math.ceil(retryAfterSeconds / 60));
}
