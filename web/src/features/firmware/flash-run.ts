/**
 * One firmware update from start to end: USB drivers or access, download and check, update mode,
 * write, restart and the version check after the pedal is back. The run lives outside any view, so
 * leaving System & Diagnostics neither stops nor loses it.
 */
import {
  describeFirmware,
  keySwitchEntry,
  type CatalogueEntry,
} from "@/features/firmware/catalogue";
import { compareVersions } from "@/lib/version";
import { signingKeyName, type PedalFirmware } from "@/features/pedal";
import type { FlashOutcome } from "@/features/stats";
import { checkUsbDrivers, installUsbDrivers, usbAccessPreflight } from "@/features/usb-access";
import { errorText, isFlashError, type FlashError } from "@/lib/errors";
import { loadPlatformInfo, type PlatformOs } from "@/lib/platform";
import { Channel, invoke, type FlashEvent, type ImageInfo, type InstallerEvent } from "@/lib/shell";

export type FlashStep = "drivers" | "download" | "detach" | "write" | "restart" | "verify";

export const FLASH_STEPS: readonly FlashStep[] = ["drivers", "download", "detach", "write", "restart", "verify"];

export function stepLabel(step: FlashStep, os: PlatformOs): string {
  switch (step) {
    case "drivers":
      return os === "linux" ? "Check access to the pedal" : "Check the USB drivers";
    case "download":
      return "Download and check the firmware";
    case "detach":
      return "Switch the pedal to update mode";
    case "write":
      return "Write the firmware";
    case "restart":
      return "Restart: the pedal installs the firmware (10-20 s)";
    case "verify":
      return "Reconnect and check the version";
  }
}

/** The steps a run shows on this system: macOS has no driver step. */
export function stepsFor(os: PlatformOs): FlashStep[] {
  return os === "macos" ? FLASH_STEPS.slice(1) : [...FLASH_STEPS];
}

export interface FlashTarget {
  version: string;
  buildId: string | null;
  source: { kind: "catalogue"; sha256: string };
  /** Always false: the pedal only takes images signed with its own key. */
  allowOtherKey: false;
}

export type FlashResult =
  | { ok: true; firmware: PedalFirmware }
  | { ok: false; message: string; failure: FlashError | null };

export interface FlashRun {
  /** Counts the runs of the page: a new run (a key switch included) has a new number. */
  serial: number;
  target: FlashTarget;
  os: PlatformOs;
  step: FlashStep;
  downloadPercent: number | null;
  writePercent: number | null;
  note: string | null;
  result: FlashResult | null;
  log: string[];
}

/** What a run needs of the page around it. */
export interface FlashHost {
  pauseHardware: () => void;
  resumeHardware: () => void;
  /** Resolves with the firmware once the pedal is connected and described, or null after the time. */
  waitForConnected: (timeoutMs: number) => Promise<PedalFirmware | null>;
  /** Opens the USB access dialog; resolves true when it closed after a successful install. */
  openUsbAccess: () => Promise<boolean>;
  appVersion: string;
  /** The whole firmware list, unfiltered, or null while it isn't loaded. */
  entries: () => readonly CatalogueEntry[] | null;
  sleep: (ms: number) => Promise<void>;
  /** Hands the statistics how the run went; never waited for, never fails. */
  recordFlash: (outcome: FlashOutcome) => void;
}

export const WAIT_FOR_PEDAL_MS = 120_000;
export const VERIFY_MS = 30_000;
const LOG_LINES = 300;
const PREFLIGHT_TRIES = 5;

export const ADVICE = {
  updateMode: "The pedal may still be in update mode: try again, or unplug it and plug it back in to start the firmware it had.",
  drivers: "The USB drivers can be reinstalled under Hardware Tools on this page.",
  access: "Hardware Tools → USB access on this page sets up access to the pedal.",
} as const;

/** The extra lines under a failure's message. */
export function failureAdvice(failure: FlashError | null, os: PlatformOs): string[] {
  if (!failure) return [];
  const lines: string[] = [];
  if (failure.inUpdateMode === true) lines.push(ADVICE.updateMode);
  if (os === "windows" && (failure.code === "noPedal" || failure.code === "updateModeDriver")) lines.push(ADVICE.drivers);
  if (os === "linux" && (failure.code === "noAccess" || failure.code === "updateModeDriver")) lines.push(ADVICE.access);
  return lines;
}

/** Percent of a download; a total of 0 or none is unknown, and the percent never passes 100. */
export function downloadPercentOf(received: number, total: number | null | undefined, before: number | null): number | null {
  if (typeof total !== "number" || !(total > 0)) return before;
  return Math.min(100, Math.max(0, Math.round((100 * received) / total)));
}

export type { ImageInfo };

/** Why the pedal after the update isn't what was written, or null when it is. */
export function mismatchOf(pedal: PedalFirmware, target: FlashTarget, image: ImageInfo): string | null {
  if (compareVersions(pedal.version, target.version) === 0) {
    if (pedal.buildId != null && target.buildId != null && pedal.buildId !== target.buildId) {
      return `The pedal runs build ${pedal.buildId} instead of ${target.buildId}.`;
    }
    if (image.signingKey != null && pedal.signingKey !== "unknown" && pedal.signingKey !== image.signingKey) {
      return `The pedal doesn't accept images signed with ${signingKeyName(image.signingKey)}.`;
    }
    return null;
  }
  return `The pedal reports firmware ${pedal.version}${pedal.reported ? "" : " (no version report)"} instead of ${target.version}.`;
}

export function targetOf(entry: CatalogueEntry): FlashTarget {
  return { version: entry.version, buildId: entry.buildId ?? null, source: { kind: "catalogue", sha256: entry.sha256 }, allowOtherKey: false };
}

class StepFailure extends Error {}

type Listener = () => void;

/** The one firmware run of the page and its progress, for the card and its dialog to show. */
export class FlashRunner {
  #run: FlashRun | null = null;
  #listeners = new Set<Listener>();
  #paused = false;
  #running = false;
  #serial = 0;

  readonly subscribe = (listener: Listener): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  readonly getRun = (): FlashRun | null => this.#run;

  get running(): boolean {
    return this.#running;
  }

  #set(change: Partial<FlashRun>): void {
    if (!this.#run) return;
    this.#run = { ...this.#run, ...change };
    for (const listener of this.#listeners) listener();
  }

  #log(line: string): void {
    if (!this.#run) return;
    this.#set({ log: [...this.#run.log, line].slice(-LOG_LINES) });
  }

  /** The dialog was closed or the card went away: a failed run gives the pedal back. */
  release(host: Pick<FlashHost, "resumeHardware">): void {
    if (this.#running) return;
    if (this.#paused) {
      this.#paused = false;
      host.resumeHardware();
    }
  }

  /** Forgets a finished run (the dialog closed). */
  dismiss(host: Pick<FlashHost, "resumeHardware">): void {
    if (this.#running) return;
    this.release(host);
    this.#run = null;
    for (const listener of this.#listeners) listener();
  }

  /** Runs an update of the pedal with this list entry. */
  async start(entry: CatalogueEntry, installed: PedalFirmware | null, host: FlashHost): Promise<void> {
    if (this.#running) return;
    this.#running = true;
    try {
      await this.#runOnce(entry, installed, host, false, []);
    } finally {
      this.#running = false;
      // A new snapshot, so that the views see the run end.
      if (this.#run) this.#run = { ...this.#run };
      for (const listener of this.#listeners) listener();
    }
  }

  async #runOnce(
    entry: CatalogueEntry,
    installed: PedalFirmware | null,
    host: FlashHost,
    keySwitch: boolean,
    keptLog: string[],
  ): Promise<void> {
    const target = targetOf(entry);
    const { os } = await loadPlatformInfo();
    this.#run = {
      serial: ++this.#serial,
      target,
      os,
      step: os === "macos" ? "download" : "drivers",
      downloadPercent: null,
      writePercent: null,
      note: null,
      result: null,
      log: keySwitch ? keptLog : [],
    };
    for (const listener of this.#listeners) listener();
    console.info(
      `[Flasher] Installing firmware ${target.version} (${target.source.kind}) on a pedal with ${installed ? describeFirmware(installed) : "unknown"}`,
    );
    const startedMs = Date.now();
    let retried = false;
    const record = (ok: boolean, failureCode: string | null) => {
      host.recordFlash({
        source: target.source,
        fromVersion: installed?.version ?? null,
        toVersion: target.version,
        ok,
        failureCode,
        step: this.#run?.step ?? "verify",
        startedMs,
        nowMs: Date.now(),
        retried,
      });
    };

    try {
      if (os === "windows") await this.#drivers();
      if (os === "linux") await this.#preflight(host);

      this.#set({ step: "download", downloadPercent: 0 });
      const progress = new Channel<{ received: number; total: number | null }>((message) => {
        this.#set({ downloadPercent: downloadPercentOf(message.received, message.total, this.#run?.downloadPercent ?? 0) });
      });
      const downloaded = await invoke("download_firmware", { sha256: target.source.sha256, onProgress: progress });
      const image = downloaded.image;
      this.#log(`Downloaded firmware ${image.version}, ${image.size} bytes, sha256 ${image.sha256.slice(0, 12)}… checked.`);

      this.#set({ step: "detach" });
      host.pauseHardware();
      this.#paused = true;
      // Each message's fields are tested as they arrive: they come from outside the page.
      const events = new Channel<FlashEvent>((event) => {
        if (event.kind === "log" && typeof event.line === "string") this.#log(event.line);
        else if (event.kind === "retry") {
          retried = true;
          this.#set({ step: "write", writePercent: 0, note: "Writing broke off. Trying once more…" });
        } else if (event.kind === "progress" && typeof event.percent === "number") {
          this.#set({ step: "write", writePercent: Math.min(100, Math.max(0, event.percent)) });
        } else if (event.kind === "stage" && event.stage === "writing") this.#set({ step: "write", writePercent: 0 });
        else if (event.kind === "stage" && event.stage === "detaching") this.#set({ step: "detach" });
      });
      // Only the path the back end answered reaches the flasher. A null answer is no success by
      // itself: the version check after the restart decides.
      await invoke("flash_firmware", { path: downloaded.path, allowOtherKey: false, onEvent: events });

      this.#set({ step: "restart", writePercent: 100, note: null });
      const back = await invoke("wait_for_pedal", { timeoutMs: WAIT_FOR_PEDAL_MS });
      if (back !== true) {
        throw new StepFailure(
          "The pedal didn't come back within 2 minutes. Unplug it and plug it back in. If the update didn't finish, the pedal starts the firmware it had.",
        );
      }

      this.#set({ step: "verify" });
      host.resumeHardware();
      this.#paused = false;
      const pedal = await host.waitForConnected(VERIFY_MS);
      if (!pedal) {
        throw new StepFailure(
          "The pedal is back but didn't answer. Unplug it and plug it back in, then check the firmware version on this page.",
        );
      }
      const reason = mismatchOf(pedal, target, image);
      if (reason === null) {
        console.info(`[Flasher] The pedal runs ${describeFirmware(pedal)}.`);
        this.#set({ result: { ok: true, firmware: pedal } });
        record(true, null);
        return;
      }
      const entries = host.entries();
      const pedalKey = pedal.signingKey;
      if (!keySwitch && entries && (pedalKey === "hvn-1" || pedalKey === "hvn-2") && pedalKey !== image.signingKey) {
        const other = keySwitchEntry(entries, pedalKey, target, host.appVersion);
        if (other) {
          console.info(`[Flasher] The pedal has ${pedalKey}: installing ${other.version} signed with it.`);
          this.#log(`${reason} The pedal has ${signingKeyName(pedalKey)}: installing firmware ${other.version} signed with it.`);
          await this.#runOnce(other, installed, host, true, this.#run?.log ?? []);
          return;
        }
      }
      throw new StepFailure(`${reason} The update didn't stick: the pedal went back to the firmware it had.`);
    } catch (error) {
      const failure = isFlashError(error) ? error : null;
      console.error("[Flasher] Update failed:", error);
      this.#set({ note: null, result: { ok: false, message: errorText(error), failure } });
      if (this.#run && FLASH_STEPS.indexOf(this.#run.step) >= FLASH_STEPS.indexOf("detach") && !this.#paused) {
        // A failure after the pause keeps the pedal with the page paused until the dialog closes.
        host.pauseHardware();
        this.#paused = true;
      }
      record(false, failure?.code ?? null);
    }
  }

  async #drivers(): Promise<void> {
    const status = await checkUsbDrivers();
    if (!status.needed || (status.runtime && status.updateMode)) return;
    const events = new Channel<InstallerEvent>((event) => {
      if (event.stage === "approval") {
        this.#set({
          note: "Windows asks for administrator approval to install the USB drivers: choose Yes. Check the taskbar if you don't see the prompt.",
        });
      } else if (event.stage === "installing") {
        this.#set({ note: `Installing the USB drivers (${event.step ?? 0} of ${event.total ?? 0}). This can take a few minutes.` });
      }
    });
    await installUsbDrivers(false, events);
    this.#set({ note: null });
    this.#log("USB drivers installed.");
  }

  async #preflight(host: FlashHost): Promise<void> {
    try {
      await usbAccessPreflight();
      return;
    } catch (error) {
      if (!isFlashError(error) || error.code !== "noAccess") throw error;
      this.#log("Linux doesn't let this user open the pedal over USB yet: asking to set up access.");
      this.#set({ note: "Allow access to the pedal to continue." });
      if (!(await host.openUsbAccess())) throw error;
      this.#log("Access to the pedal is set up.");
    }
    // Access was set up: the system can take a moment to apply it to the plugged-in pedal.
    let last: unknown = null;
    for (let attempt = 0; attempt < PREFLIGHT_TRIES; attempt++) {
      if (attempt > 0) await host.sleep(1000);
      try {
        await usbAccessPreflight();
        this.#set({ note: null });
        return;
      } catch (error) {
        last = error;
        if (!isFlashError(error) || error.code !== "noAccess") throw error;
      }
    }
    throw last;
  }
}

/** The page's one runner. */
export const flashRunner = new FlashRunner();
