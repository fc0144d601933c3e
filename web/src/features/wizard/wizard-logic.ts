/** The first-run calibration wizard's measuring rules, without React. */
import { COUNTS_PER_KG, type BrakeConversion } from "@/features/brake";
import type { CalibrationConfig } from "@/features/pedal";

export const PEAK_HEAD_START = 200_000;
export const MIN_RANGE = 1000;
export const DEADZONE = 0.025;
/** A channel that turns valid counts as present once it has stayed valid this long. */
export const PRESENT_AFTER_MS = 1000;
export const SKIP_WIZARD_KEY = "hvn_skip_wizard";

export type WizardChannel = "ch1" | "ch2" | "ch3";
export const WIZARD_CHANNELS: readonly WizardChannel[] = ["ch1", "ch2", "ch3"];
export const CHANNEL_NAMES: Record<WizardChannel, string> = { ch1: "Clutch", ch2: "Brake", ch3: "Throttle" };

export type WizardCalibration = Partial<Omit<CalibrationConfig, "report_id">>;

interface Presence {
  present: boolean;
  validSince: number | null;
}

/**
 * Which channels are plugged in. A channel valid when the wizard first sees the pedal counts at
 * once, one that turns valid later after PRESENT_AFTER_MS of valid readings; an invalid reading,
 * or a pedal that isn't connected, makes it absent at once. The wizard first sees the pedal when
 * it opens with the pedal connected, else with the first readings after the pedal connects: until
 * then it is linking, and every channel is absent.
 */
export class PresenceTracker {
  private readonly state: Record<WizardChannel, Presence>;
  private waitingForLink: boolean;

  constructor(valid: Record<WizardChannel, boolean>, connected: boolean) {
    const start = (ok: boolean): Presence => ({ present: connected && ok, validSince: null });
    this.state = { ch1: start(valid.ch1), ch2: start(valid.ch2), ch3: start(valid.ch3) };
    this.waitingForLink = !connected;
  }

  /** Whether the wizard has yet to see the pedal since it opened without it. */
  get linking(): boolean {
    return this.waitingForLink;
  }

  /**
   * Takes the current readings' validity; `fresh` tells whether the pedal published them since the
   * last update. Answers whether anything changed.
   */
  update(valid: Record<WizardChannel, boolean>, connected: boolean, now: number, fresh = true): boolean {
    if (this.waitingForLink) {
      // Readings from before the pedal connected are not the pedal's present ones.
      if (!connected || !fresh) return false;
      this.waitingForLink = false;
      for (const channel of WIZARD_CHANNELS) this.state[channel] = { present: valid[channel], validSince: null };
      return true;
    }
    let changed = false;
    for (const channel of WIZARD_CHANNELS) {
      const s = this.state[channel];
      const before = s.present;
      if (!connected || !valid[channel]) {
        s.present = false;
        s.validSince = null;
      } else if (!s.present) {
        s.validSince ??= now;
        if (now - s.validSince >= PRESENT_AFTER_MS) {
          s.present = true;
          s.validSince = null;
        }
      }
      changed ||= before !== s.present;
    }
    return changed;
  }

  /** Milliseconds until a channel waiting to count becomes present, or null when none waits. */
  nextChangeIn(now: number): number | null {
    const waits = WIZARD_CHANNELS.map((c) => this.state[c].validSince)
      .filter((since): since is number => since !== null)
      .map((since) => Math.max(0, since + PRESENT_AFTER_MS - now));
    return waits.length > 0 ? Math.min(...waits) : null;
  }

  present(channel: WizardChannel): boolean {
    return this.state[channel].present;
  }

  snapshot(): Record<WizardChannel, boolean> {
    return { ch1: this.present("ch1"), ch2: this.present("ch2"), ch3: this.present("ch3") };
  }
}

/** The wizard can start with the brake and the throttle; the clutch is optional. */
export const canStart = (present: Record<WizardChannel, boolean>) => present.ch2 && present.ch3;

/** Where the peak starts: the live reading plus a head start, so a pedal at rest shows no travel. */
export const peakStart = (live: number) => live + PEAK_HEAD_START;

/** The peak after one more reading: only a valid reading can raise it. */
export function followPeak(peak: number, reading: number, valid: boolean): number {
  return valid && reading > peak ? reading : peak;
}

/** Live travel as a share of base-to-peak, 0 to 100. */
export function travelPercent(live: number, base: number, peak: number): number {
  if (peak <= base) return 0;
  return Math.min(100, Math.max(0, ((live - base) / (peak - base)) * 100));
}

/** Offset and scale of the throttle or clutch, with 2.5 % deadzones at each end when asked. */
export function travelCalibration(base: number, peak: number, deadzones: boolean): { offset: number; scale: number } {
  let range = Math.max(MIN_RANGE, peak - base);
  let offset = base;
  if (deadzones) {
    const zone = range * DEADZONE;
    offset += zone;
    range -= 2 * zone;
  }
  return { offset: Math.round(offset), scale: Math.round(range) };
}

/** Offset and scale of the brake: no deadzone, the slack already taken out of its base. */
export function brakeCalibration(base: number, peak: number): { offset: number; scale: number } {
  return { offset: Math.round(base), scale: Math.round(Math.max(MIN_RANGE, peak - base)) };
}

/** The base of a channel from a capture's average: the brake's sits three deviations above it. */
export function baseFromCapture(average: number, sd: number): number {
  return Math.round(average + 3 * sd);
}

/** A brake reading as the force step shows it: foot force when a conversion is known, else sensor force. */
export function shownForce(conversion: BrakeConversion | null, brakeZero: number, reading: number): { value: number; unit: string } {
  return conversion
    ? { value: conversion.footFromRaw(reading), unit: "kgf" }
    : { value: Math.max(0, (reading - brakeZero) / COUNTS_PER_KG), unit: "kg" };
}

/** Whether the wizard opens by itself: unless the user saved once or asked it not to. */
export function wizardSkipped(read: () => string | null): boolean {
  try {
    return read() === "true";
  } catch {
    return false;
  }
}

/** The overwrite warning's subject: a custom name in the chosen slot, in capitals, or null. */
export function customNameToWarnAbout(stored: string | undefined): string | null {
  const name = (stored ?? "").trim();
  if (name === "" || name.startsWith("Preset") || name.startsWith("Profile")) return null;
  return name.toUpperCase();
}
