import { buildSettings } from "@/lib/build-settings";
import type { PedalFirmware } from "@/features/pedal";
import { invoke, type FlashRecord as FlashRecordArg, type StatsPedal, type StatsStatus } from "@/lib/shell";

export type { StatsPedal, StatsStatus };

/** The result codes the statistics know; any other failure is sent as "failed". */
export const FLASH_RESULTS = [
  "ok",
  "timeout",
  "severalDuziro",
  "noAccess",
  "updateModeDriver",
  "noPedal",
  "writeFailed",
  "failed",
] as const;
export type FlashResult = (typeof FLASH_RESULTS)[number];

/** How one flash of a listed firmware went, as the firmware update flow hands it over. */
export interface FlashOutcome {
  source: { kind: "catalogue"; sha256: string };
  fromVersion: string | null;
  toVersion: string;
  ok: boolean;
  failureCode: string | null;
  step: string;
  startedMs: number;
  nowMs: number;
  retried: boolean;
}

/** A flash as `stats_record_flash` takes it, with a result the statistics know. */
export interface FlashRecord extends FlashRecordArg {
  result: FlashResult;
}

/** What the consent texts say is sent, and what never is. */
export const STATS_SENT = [
  "the app's version, your operating system and its version",
  "the firmware versions of the pedals connected at that moment",
  "whether app and firmware updates worked, and where they failed",
  "a random install ID that changes when you turn this off and on",
] as const;

export const STATS_NEVER_SENT = [
  "your name or e-mail address",
  "your IP address",
  "your pedal's serial number",
  "your settings and presets",
] as const;

export const PRIVACY_PAGE_URL = `${buildSettings.websiteOrigin}/privacy`;

const NOT_AVAILABLE: StatsStatus = { available: false, consent: null };

function checkedStatus(answer: unknown): StatsStatus {
  if (answer !== null && typeof answer === "object") {
    const { available, consent } = answer as Record<string, unknown>;
    if (typeof available === "boolean" && (consent === null || typeof consent === "boolean")) {
      return { available, consent };
    }
  }
  throw new Error(`Unexpected statistics status ${JSON.stringify(answer)}`);
}

/** The statistics status; a failure reads as "not available", which keeps the prompt hidden. */
export async function loadStatsStatus(): Promise<StatsStatus> {
  try {
    return checkedStatus(await invoke("stats_status"));
  } catch (error) {
    console.warn("[Stats] No status:", error);
    return { ...NOT_AVAILABLE };
  }
}

/** Stores the user's choice; its failure is the caller's to show. */
export function setStatsConsent(on: boolean): Promise<unknown> {
  return invoke("stats_set_consent", { on });
}

export function statsPedalOf(firmware: PedalFirmware | null): StatsPedal | null {
  return firmware ? { firmwareVersion: firmware.version, buildId: firmware.buildId } : null;
}

/** Tells the statistics which firmware is connected; never waited for, never fails. */
export function reportPedalToStats(firmware: PedalFirmware | null): void {
  invoke("stats_set_pedal", { pedal: statsPedalOf(firmware) }).catch((error: unknown) => {
    console.warn("[Stats] stats_set_pedal:", error);
  });
}

function resultOf(outcome: FlashOutcome): FlashResult {
  if (outcome.ok) return "ok";
  const code = outcome.failureCode;
  return code !== null && code !== "ok" && (FLASH_RESULTS as readonly string[]).includes(code)
    ? (code as FlashResult)
    : "failed";
}

export function flashRecordOf(outcome: FlashOutcome): FlashRecord {
  const seconds = Math.round((outcome.nowMs - outcome.startedMs) / 1000);
  return {
    fromVersion: outcome.fromVersion ?? "0.0.0",
    toVersion: outcome.toVersion,
    imageSha256: outcome.source.sha256.toLowerCase(),
    result: resultOf(outcome),
    step: outcome.step,
    durationSeconds: Number.isFinite(seconds) ? Math.max(0, seconds) : 0,
    retried: outcome.retried,
  };
}

/** Records one flash; never waited for, never fails. */
export function recordFlash(record: FlashRecord): void {
  invoke("stats_record_flash", { record }).catch((error: unknown) => {
    console.warn("[Stats] stats_record_flash:", error);
  });
}
