/**
 * The page's one way to the native shell. Inside the app the shell injects `window.__HVN__`
 * before any page script runs; in a plain browser (development, tests) it is absent and every
 * function here takes its browser fallback instead.
 */

import { Channel, isInsideShell, nativeBridge } from "@/lib/shell/channel";
import type { ShellEvent, UnlistenFn } from "@/lib/shell/channel";
import type { CommandAnswer, CommandName, InvokeArgs } from "@/lib/shell/commands";

export { Channel, isInsideShell } from "@/lib/shell/channel";
export type { ShellEvent, UnlistenFn } from "@/lib/shell/channel";

export type * from "@/lib/shell/commands";

/** Levels of the shell's log service. */
export const LogLevel = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 } as const;
export type LogLevel = (typeof LogLevel)[keyof typeof LogLevel];

export type MessageKind = "info" | "warning" | "error";

export const CLOSE_REQUESTED_EVENT = "window://close-requested";

function outsideShell(what: string): string {
  return `${what} is only available inside the app`;
}

function missingBridge(): string {
  return "The app's bridge to its back end is missing";
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (value === null || typeof value !== "object") return false;
  const proto: unknown = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

/**
 * Hands the shell its own channel objects in place of our wrappers, at any depth. Arguments that
 * carry no channel (a live reading's, every few milliseconds) are handed on as they are.
 */
function nativeArgs(value: unknown): unknown {
  if (value instanceof Channel) return value.native ?? value;
  if (Array.isArray(value)) {
    let out: unknown[] | null = null;
    value.forEach((item: unknown, i) => {
      const native = nativeArgs(item);
      if (native !== item) (out ??= [...value])[i] = native;
    });
    return out ?? value;
  }
  if (isPlainObject(value)) {
    let out: Record<string, unknown> | null = null;
    for (const [key, item] of Object.entries(value)) {
      const native = nativeArgs(item);
      if (native !== item) (out ??= { ...value })[key] = native;
    }
    return out ?? value;
  }
  return value;
}

/**
 * Calls a back-end command by its snake_case name, with its arguments as the table of commands
 * (commands.ts) gives them. Resolves with the command's JSON result and rejects with the
 * command's raw error value (a text, or an object such as a flash error).
 */
export function invoke<C extends CommandName>(cmd: C, ...args: InvokeArgs<C>): Promise<CommandAnswer<C>>;
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!isInsideShell()) return Promise.reject(outsideShell(`The command ${cmd}`));
  const bridge = nativeBridge();
  if (!bridge) return Promise.reject(missingBridge());
  try {
    return Promise.resolve(bridge.invoke(cmd, nativeArgs(args) as Record<string, unknown>)) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

function callShell<T>(service: string, op: string, args?: Record<string, unknown>): Promise<T> {
  const bridge = nativeBridge();
  if (!bridge) return Promise.reject(missingBridge());
  try {
    const call = args === undefined ? bridge.shell(service, op) : bridge.shell(service, op, args);
    return Promise.resolve(call) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/**
 * Subscribes to an event the shell pushes. Resolves with the function that ends the
 * subscription (safe to call more than once). Outside the app nothing is ever pushed.
 */
export async function listen<T = unknown>(
  event: string,
  handler: (event: ShellEvent<T>) => void,
): Promise<UnlistenFn> {
  if (!isInsideShell()) return () => {};
  const bridge = nativeBridge();
  if (!bridge) throw missingBridge();
  const unlisten = await bridge.listen(event, handler as (event: ShellEvent) => void);
  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    unlisten();
  };
}

/** The running application's version, such as "1.2.3". */
export function appVersion(): Promise<string> {
  if (!isInsideShell()) return Promise.reject(outsideShell("The app version"));
  return callShell<unknown>("app", "version").then((version) => {
    if (typeof version !== "string") throw new Error("The app answered no version text");
    return version;
  });
}

/**
 * Watches the user's attempts to close the window. While a watcher exists the shell does not
 * close the window by itself: the page decides and calls destroyWindow.
 */
export function onCloseRequested(handler: () => void): Promise<UnlistenFn> {
  return listen(CLOSE_REQUESTED_EVENT, () => handler());
}

/** Closes the window for good, which ends the application. */
export async function destroyWindow(): Promise<void> {
  if (!isInsideShell()) {
    window.close();
    return;
  }
  await callShell<unknown>("window", "destroy");
}

/** Shows a message dialog; resolves when the user has closed it. */
export async function messageDialog(
  message: string,
  options: { title?: string; kind?: MessageKind } = {},
): Promise<void> {
  if (!isInsideShell()) {
    window.alert(options.title ? `${options.title}\n\n${message}` : message);
    return;
  }
  const args: Record<string, unknown> = { message };
  if (options.title !== undefined) args.title = options.title;
  if (options.kind !== undefined) args.kind = options.kind;
  await callShell<unknown>("dialog", "message", args);
}

/** Opens a mailto:, tel:, http:// or https:// address with the system's default handler. */
export async function openUrl(url: string): Promise<void> {
  if (!isInsideShell()) {
    window.open(url, "_blank", "noopener,noreferrer");
    return;
  }
  await callShell<unknown>("opener", "openUrl", { url });
}

/** Writes a record to the application's log. Outside the app there is no log to write to. */
export async function log(level: LogLevel, message: string, location?: string): Promise<void> {
  if (!isInsideShell()) return;
  const args: Record<string, unknown> = { level, message };
  if (location !== undefined) args.location = location;
  await callShell<unknown>("log", "log", args);
}
