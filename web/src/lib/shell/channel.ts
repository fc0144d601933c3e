/**
 * The shell's bridge as the page sees it: the objects the shell injects into the page, whether
 * the page runs inside the application, and the channels a command can be handed. The command
 * table's argument types use the channels, so they live apart from `invoke`.
 */

export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

export interface NativeChannel<T> {
  readonly id: number;
  onmessage: ((message: T) => void) | null | undefined;
  toJSON(): string;
}

interface NativeBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  Channel: new <T>() => NativeChannel<T>;
  listen(event: string, handler: (event: ShellEvent) => void): Promise<UnlistenFn>;
  shell(service: string, op: string, args?: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __HVN_SHELL__?: boolean;
    __HVN__?: NativeBridge;
  }
}

/** True when the page runs inside the application shell. */
export function isInsideShell(): boolean {
  return typeof window !== "undefined" && window.__HVN_SHELL__ === true;
}

export function nativeBridge(): NativeBridge | null {
  if (!isInsideShell()) return null;
  return window.__HVN__ ?? null;
}

let nextLocalChannelId = 1;

/**
 * A progress channel passed as a command argument. Inside the app it stands for a channel of
 * the shell; outside it is a local object that never receives anything.
 */
export class Channel<T = unknown> {
  readonly id: number;
  readonly #native: NativeChannel<T> | null;
  #handler: ((message: T) => void) | undefined;

  constructor(onmessage?: (message: T) => void) {
    this.#handler = onmessage;
    const bridge = nativeBridge();
    if (bridge) {
      this.#native = new bridge.Channel<T>();
      this.id = this.#native.id;
      // The handler is looked up per message so that a later assignment takes effect.
      this.#native.onmessage = (message: T) => this.#handler?.(message);
    } else {
      this.#native = null;
      this.id = nextLocalChannelId++;
    }
  }

  get onmessage(): ((message: T) => void) | undefined {
    return this.#handler;
  }

  set onmessage(handler: ((message: T) => void) | undefined) {
    this.#handler = handler;
  }

  /** The shell's own channel object, or null outside the app. */
  get native(): NativeChannel<T> | null {
    return this.#native;
  }

  toJSON(): string {
    return this.#native ? this.#native.toJSON() : `__HVN_CHANNEL__:${this.id}`;
  }
}
