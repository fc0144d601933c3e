/**
 * The start screen's logic: find the pedal among the USB devices, open it, connect by itself at
 * start-up when asked to, and on Linux tell when the system does not let this user open the
 * pedal. Framework-free; the start screen only binds it.
 */
import { pedalCommands, type PedalCommands } from "@/features/telemetry";
import { usbAccessStatus } from "@/features/usb-access";
import type { KeyStore } from "@/lib/key-store";
import { errorText } from "@/lib/errors";
import type { PlatformInfo } from "@/lib/platform";
import type { Invoke } from "@/lib/shell";

export const AUTOCONNECT_KEY = "telemetry_autoconnect";
export const AUTOCONNECT_CHECK_MS = 5_000;
export const CONNECT_AFTER_ACCESS_MS = 1_000;
export const NOT_FOUND_TEXT = "HVN Duziro not found. Ensure USB is connected.";

export interface StartHost {
  invoke: Invoke;
  loadPlatformInfo: () => Promise<PlatformInfo>;
  setTimeout: (callback: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  storage: KeyStore;
}

export interface StartState {
  /** A user-started attempt is running (it stays set after its success until the page moves on). */
  connecting: boolean;
  result: "idle" | "success" | "error";
  message: string;
  /** Any attempt is running. */
  busy: boolean;
  needsUsbAccess: boolean;
  autoConnect: boolean;
}

const log = {
  info: (message: string, ...rest: unknown[]) => console.info(`[Setup] ${message}`, ...rest),
  warn: (message: string, ...rest: unknown[]) => console.warn(`[Setup] ${message}`, ...rest),
  error: (message: string, ...rest: unknown[]) => console.error(`[Setup] ${message}`, ...rest),
};

/** Linux does not let this user open the pedal: the pedal is listed but cannot be opened. */
export function usbAccessMissing(status: unknown): boolean {
  if (status === null || typeof status !== "object") return false;
  const pedal = (status as { pedal?: unknown }).pedal;
  if (pedal === null || typeof pedal !== "object") return false;
  const { hidraw, usb } = pedal as { hidraw?: unknown; usb?: unknown };
  return hidraw === false || usb === false;
}

export function readAutoConnect(storage: KeyStore): boolean {
  try {
    return storage.getItem(AUTOCONNECT_KEY) === "true";
  } catch {
    return false;
  }
}

export type ConnectKind = "user" | "auto";

export class StartController {
  #state: StartState;
  readonly #host: StartHost;
  readonly #pedal: PedalCommands;
  readonly #listeners = new Set<() => void>();
  #active = false;
  #autoTimer: unknown = null;
  #checking = false;
  #checkRun = 0;
  #retryTimer: unknown = null;
  #autoFailures = 0;
  #detectionLogged = false;
  #goToDashboard: (() => void) | null = null;

  constructor(host: StartHost) {
    this.#host = host;
    this.#pedal = pedalCommands(host.invoke);
    this.#state = {
      connecting: false,
      result: "idle",
      message: "",
      busy: false,
      needsUsbAccess: false,
      autoConnect: readAutoConnect(host.storage),
    };
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  readonly getSnapshot = (): StartState => this.#state;

  #set(patch: Partial<StartState>): void {
    this.#state = { ...this.#state, ...patch };
    for (const listener of [...this.#listeners]) listener();
  }

  /** How to hand over to the dashboard after the pedal opened. */
  setGoToDashboard(go: (() => void) | null): void {
    this.#goToDashboard = go;
  }

  /** The start screen is shown. */
  start(): void {
    this.#active = true;
    if (this.#state.autoConnect) this.#startChecks();
  }

  /** The start screen is left: the checks stop and late answers are ignored. */
  stop(): void {
    this.#active = false;
    this.#stopChecks();
    if (this.#retryTimer !== null) this.#host.clearTimeout(this.#retryTimer);
    this.#retryTimer = null;
  }

  readonly setAutoConnect = (on: boolean): void => {
    try {
      this.#host.storage.setItem(AUTOCONNECT_KEY, on ? "true" : "false");
    } catch {
      // The choice then lasts only while the page is open.
    }
    log.info(`Auto-connect set to: ${on}`);
    this.#set({ autoConnect: on });
    if (on) this.#startChecks();
    else this.#stopChecks();
  };

  /** The user's "Connect" or "Retry Connection". */
  readonly connectByUser = (): void => {
    void this.connect("user");
  };

  /** The USB-access setup reports its rule installed. */
  readonly usbAccessInstalled = (): void => {
    this.#set({ needsUsbAccess: false });
    if (this.#retryTimer !== null) this.#host.clearTimeout(this.#retryTimer);
    this.#retryTimer = this.#host.setTimeout(() => {
      this.#retryTimer = null;
      if (this.#active) void this.connect("user");
    }, CONNECT_AFTER_ACCESS_MS);
  };

  async connect(kind: ConnectKind): Promise<void> {
    if (this.#state.busy || !this.#active) return;
    const user = kind === "user";
    if (user) {
      log.info("User initiated connection sequence to HVN Duziro...");
      this.#set({ busy: true, connecting: true, result: "idle", message: "", needsUsbAccess: false });
    } else {
      this.#set({ busy: true });
    }
    // Automatic attempts repeat every few seconds; their failures are logged once.
    const logFailure = user || this.#autoFailures === 0;
    try {
      const pedal = await this.#pedal.findPedal();
      if (!this.#active) return;
      if (!pedal) {
        if (logFailure) log.warn("Connection failed: HVN Duziro not found on USB bus.");
        if (!user) this.#autoFailures++;
        this.#set({ result: "error", message: NOT_FOUND_TEXT, connecting: false, busy: false });
        return;
      }
      log.info(`Device found (VID: ${String(pedal.vid)}, PID: ${String(pedal.pid)}). Opening data stream...`);
      await this.#pedal.connect();
      if (!this.#active) return;
      log.info("Connection Established successfully.");
      this.#set({ result: "success", message: "Connection Established", busy: false });
      this.#stopChecks();
      this.#goToDashboard?.();
    } catch (error) {
      if (!this.#active) return;
      if (logFailure) log.error("Fatal connection error:", error);
      if (!user) this.#autoFailures++;
      this.#set({ result: "error", message: errorText(error), connecting: false, busy: false });
      void this.#checkUsbAccess();
    }
  }

  async #checkUsbAccess(): Promise<void> {
    try {
      const platform = await this.#host.loadPlatformInfo();
      if (platform.os !== "linux") return;
      const status = await usbAccessStatus(this.#host.invoke);
      if (!this.#active) return;
      if (usbAccessMissing(status)) {
        log.warn("Linux doesn't let this user open the pedal (no udev rule).");
        this.#set({ needsUsbAccess: true });
      }
    } catch (error) {
      log.warn("USB access check failed:", error);
    }
  }

  #startChecks(): void {
    if (!this.#active || this.#checking) return;
    this.#checking = true;
    void this.#autoCheck(++this.#checkRun);
  }

  #stopChecks(): void {
    this.#checking = false;
    this.#checkRun++;
    if (this.#autoTimer !== null) this.#host.clearTimeout(this.#autoTimer);
    this.#autoTimer = null;
  }

  async #autoCheck(run: number): Promise<void> {
    this.#autoTimer = null;
    if (!this.#state.busy && !this.#state.needsUsbAccess) {
      try {
        const pedal = await this.#pedal.findPedal();
        if (run === this.#checkRun && this.#active && pedal !== undefined) {
          if (this.#autoFailures === 0 && !this.#detectionLogged) {
            this.#detectionLogged = true;
            log.info("Auto-connect detected device, initiating connection sequence.");
          }
          void this.connect("auto");
        }
      } catch {
        // A failed listing is tried again at the next check.
      }
    }
    // Stopped (or stopped and started again) meanwhile: the newer run owns the checks.
    if (run !== this.#checkRun || !this.#active) return;
    this.#autoTimer = this.#host.setTimeout(() => void this.#autoCheck(run), AUTOCONNECT_CHECK_MS);
  }
}
