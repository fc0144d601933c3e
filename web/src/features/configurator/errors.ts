/** The error every request to the configurator server fails with, and the text the page shows. */

export const OFFLINE_TEXT = "Can't reach HVN's server. Check your internet connection, or try again later.";

export class ConfiguratorError extends Error {
  /** "OFFLINE", "UNAVAILABLE", "INVALID_RESPONSE", "HTTP_<status>" or the server's own code. */
  readonly code: string;
  readonly status: number | undefined;
  /** The request field the server blamed. */
  readonly field: string | undefined;

  constructor(message: string, code: string, status?: number, field?: string) {
    super(message);
    this.name = "ConfiguratorError";
    this.code = code;
    this.status = status;
    this.field = field;
  }
}

/** The text the page shows for any failure. */
export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error !== null && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}
