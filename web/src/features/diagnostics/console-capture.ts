import { errorText } from "@/lib/errors";
import { log as shellLog, LogLevel } from "@/lib/shell";

export type CapturedLevel = "info" | "warn" | "error";

export interface LogEntry {
  /** ISO-8601 UTC with milliseconds. */
  timestamp: string;
  level: CapturedLevel;
  message: string;
  stack?: string;
}

export const LOG_STORAGE_KEY = "hvn_error_logs";
export const MAX_LOG_ENTRIES = 100;

type ConsoleFn = (...args: unknown[]) => void;

interface ConsoleLike {
  info: ConsoleFn;
  warn: ConsoleFn;
  error: ConsoleFn;
}

export interface CaptureDeps {
  /** Local storage; may throw when the web view refuses it. */
  storage: () => Storage;
  console: ConsoleLike;
  /** Where uncaught errors and unhandled rejections are heard. */
  events: Pick<Window, "addEventListener">;
  forward: (level: LogLevel, message: string, location?: string) => Promise<unknown>;
  now: () => Date;
}

const LEVEL_OF: Record<CapturedLevel, LogLevel> = {
  error: LogLevel.error,
  warn: LogLevel.warn,
  info: LogLevel.info,
};

function isErrorLike(value: unknown): value is { message: string; stack?: unknown } {
  if (value instanceof Error) return true;
  return (
    value !== null &&
    typeof value === "object" &&
    typeof (value as { message?: unknown }).message === "string" &&
    typeof (value as { stack?: unknown }).stack === "string"
  );
}

function argText(value: unknown): string {
  if (value !== null && typeof value === "object") {
    try {
      const json = JSON.stringify(value);
      if (json !== undefined) return json;
    } catch {
      // Cycles and bigints cannot be written as JSON.
    }
  }
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

/** One console line from the arguments of a console call. */
export function joinConsoleArgs(args: readonly unknown[]): string {
  return args.map(argText).join(" ");
}

const FRAME = /(?:\(|@|\s)((?:[a-z][\w+.-]*:\/\/|\/)[^\s()]*?:\d+:\d+)\)?\s*$/i;

/**
 * The source position of a stack frame, with the page's own origin dropped, such as
 * "/assets/index-ab12cd34.js:1:2345". Reads both the V8 and the WebKit stack forms.
 */
export function sourceLocation(
  stack: string | undefined,
  skipFrames: number,
  origin?: string,
): string | undefined {
  if (!stack) return undefined;
  const frames = stack
    .split("\n")
    .map((line) => FRAME.exec(line)?.[1])
    .filter((frame): frame is string => frame !== undefined);
  const frame = frames[skipFrames];
  if (frame === undefined) return undefined;
  return origin && frame.startsWith(origin) ? frame.slice(origin.length) : frame;
}

function isLogEntry(value: unknown): value is LogEntry {
  if (value === null || typeof value !== "object") return false;
  const entry = value as Record<string, unknown>;
  return (
    typeof entry.timestamp === "string" &&
    (entry.level === "info" || entry.level === "warn" || entry.level === "error") &&
    typeof entry.message === "string" &&
    (entry.stack === undefined || typeof entry.stack === "string")
  );
}

export interface ConsoleCaptureApi {
  /** Takes over console.info/warn/error and listens for uncaught failures; once per page load. */
  init(): void;
  log(level: CapturedLevel, message: string, stack?: string, location?: string): void;
  /** The stored entries, newest first; empty when the store is missing or unreadable. */
  getLogs(): LogEntry[];
  clearLogs(): void;
}

export function createConsoleCapture(deps: CaptureDeps): ConsoleCaptureApi {
  const target = deps.console;
  // The console as it was before init, used for our own complaints so they are never captured.
  let saved: ConsoleLike = { info: target.info, warn: target.warn, error: target.error };
  let installed = false;
  let recording = false;
  let forwardFailed = false;

  const complain = (text: string) => {
    try {
      saved.error.call(target, text);
    } catch {
      // Nothing is left to report to.
    }
  };

  const origin = () => {
    try {
      return typeof location === "undefined" ? undefined : location.origin;
    } catch {
      return undefined;
    }
  };

  const withoutOrigin = (where: string | undefined) => {
    const own = origin();
    return own && where?.startsWith(own) ? where.slice(own.length) : where;
  };

  const store = (entry: LogEntry) => {
    try {
      const storage = deps.storage();
      const raw = storage.getItem(LOG_STORAGE_KEY);
      let entries: unknown[] = [];
      if (raw !== null) {
        const parsed: unknown = JSON.parse(raw);
        if (!Array.isArray(parsed)) throw new Error("the stored log is not a list");
        entries = parsed;
      }
      entries.unshift(entry);
      storage.setItem(LOG_STORAGE_KEY, JSON.stringify(entries.slice(0, MAX_LOG_ENTRIES)));
    } catch {
      complain("Failed to write to local error log");
    }
  };

  const forward = (entry: LogEntry, location: string | undefined) => {
    const text = entry.stack ? `${entry.message}\n${entry.stack}` : entry.message;
    const onFailure = () => {
      if (forwardFailed) return;
      forwardFailed = true;
      complain("Failed to write to the system log file");
    };
    try {
      deps.forward(LEVEL_OF[entry.level], text, location).catch(onFailure);
    } catch {
      onFailure();
    }
  };

  const api: ConsoleCaptureApi = {
    init() {
      if (installed) return;
      installed = true;
      saved = { info: target.info, warn: target.warn, error: target.error };

      const replace = (level: CapturedLevel): ConsoleFn => {
        const original = saved[level];
        function captured(...args: unknown[]) {
          // A console call made while a line is being recorded (by storage or the bridge)
          // is passed through, so capture can never call itself.
          if (!recording) {
            try {
              const last = args[args.length - 1];
              const stack =
                level === "error" && isErrorLike(last) && typeof last.stack === "string"
                  ? last.stack
                  : undefined;
              const where = sourceLocation(new Error().stack, 1, origin());
              api.log(level, joinConsoleArgs(args), stack, where);
            } catch {
              // Capture must never break a console call.
            }
          }
          original.apply(target, args);
        }
        return captured;
      };
      target.info = replace("info");
      target.warn = replace("warn");
      target.error = replace("error");

      deps.events.addEventListener("error", (event: Event) => {
        const e = event as ErrorEvent;
        const error: unknown = e.error;
        const stack = isErrorLike(error) && typeof error.stack === "string" ? error.stack : undefined;
        const message = e.message || errorText(error);
        const where = e.filename ? `${e.filename}:${e.lineno}:${e.colno}` : undefined;
        api.log("error", `[Uncaught] ${message}`, stack, withoutOrigin(where));
      });
      deps.events.addEventListener("unhandledrejection", (event: Event) => {
        const reason: unknown = (event as PromiseRejectionEvent).reason;
        api.log("error", `[Promise Rejected] ${errorText(reason)}`);
      });
    },

    log(level, message, stack, location) {
      if (recording) return;
      recording = true;
      try {
        const entry: LogEntry = { timestamp: deps.now().toISOString(), level, message };
        if (stack !== undefined && stack !== "") entry.stack = stack;
        store(entry);
        forward(entry, location);
      } catch {
        // A broken clock or bridge must not escape into the caller.
      } finally {
        recording = false;
      }
    },

    getLogs() {
      try {
        const raw = deps.storage().getItem(LOG_STORAGE_KEY);
        if (raw === null) return [];
        const parsed: unknown = JSON.parse(raw);
        return Array.isArray(parsed) ? parsed.filter(isLogEntry) : [];
      } catch {
        return [];
      }
    },

    clearLogs() {
      try {
        deps.storage().removeItem(LOG_STORAGE_KEY);
      } catch {
        // Nothing to clear when storage is refused.
      }
    },
  };
  return api;
}

export const ConsoleCapture: ConsoleCaptureApi = createConsoleCapture({
  storage: () => window.localStorage,
  console,
  events: typeof window === "undefined" ? { addEventListener: () => {} } : window,
  forward: (level, message, location) => shellLog(level, message, location),
  now: () => new Date(),
});
