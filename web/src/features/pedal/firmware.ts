/** The pedal's firmware as the page knows it: its version, the features it has and whether it works with this app. */
import type { FirmwareInfo } from "@/lib/shell";
import { compareVersions, type VersionTriple } from "@/lib/version";

/** The firmware-info report of the pedal, as the pedal answers it. */
export type { FirmwareInfo };

/** The page's record of a pedal's firmware. */
export interface PedalFirmware {
  version: string;
  minApp: string;
  buildId: string | null;
  /** False when the pedal has no firmware-info report. */
  reported: boolean;
  signingKey: string;
}

export type Compatibility =
  | { ok: true }
  | { ok: false; update: "firmware"; firmware: string; required: string }
  | { ok: false; update: "app"; app: string; required: string };

export const MIN_FIRMWARE = "1.0.0";
/** What a pedal without a firmware-info report runs. */
export const UNREPORTED_FIRMWARE = "1.0.0";

interface Gate {
  since?: string;
  until?: string;
}

export const FEATURE_GATES = {
  brakeZeroOnPedal: { since: "1.1.0" },
  brakeLinearization: { since: "1.1.0" },
  brakeZeroInApp: { until: "1.1.0" },
  testSwapUpdates: { since: "1.1.0" },
  inputDiagnostics: { since: "1.2.0" },
  inputResponse: { since: "1.2.0" },
  lowReadingsDisconnect: { since: "1.2.0" },
} as const satisfies Record<string, Gate>;

export type FeatureGate = keyof typeof FEATURE_GATES;

/** Whether a firmware of this version has the feature. */
export function hasFeatureAt(version: string | VersionTriple, gate: FeatureGate): boolean {
  const { since, until } = FEATURE_GATES[gate] as Gate;
  if (since !== undefined && compareVersions(version, since) < 0) return false;
  if (until !== undefined && compareVersions(version, until) >= 0) return false;
  return true;
}

export function firmwareFromInfo(info: FirmwareInfo | null): PedalFirmware {
  if (info === null) {
    return { version: UNREPORTED_FIRMWARE, minApp: "0.0", buildId: null, reported: false, signingKey: "dev" };
  }
  return {
    version: `${info.major}.${info.minor}.${info.patch}`,
    minApp: `${info.minAppMajor}.${info.minAppMinor}`,
    buildId: info.buildId ?? null,
    reported: true,
    signingKey: info.signingKey ?? "dev",
  };
}

/** Whether this application and the pedal's firmware work together; firmware is checked first. */
export function checkCompatibility(
  firmware: PedalFirmware,
  appVersion: string,
  minFirmware: string = MIN_FIRMWARE,
): Compatibility {
  if (compareVersions(firmware.version, minFirmware) < 0) {
    return { ok: false, update: "firmware", firmware: firmware.version, required: minFirmware };
  }
  if (compareVersions(appVersion, firmware.minApp) < 0) {
    return { ok: false, update: "app", app: appVersion, required: firmware.minApp };
  }
  return { ok: true };
}

const KEY_NAMES: Record<string, string> = {
  dev: "the development key",
  "hvn-1": "HVN key 1",
  "hvn-2": "HVN key 2",
};

/** A firmware signing key as the update messages name it. */
export function signingKeyName(key: string | null | undefined): string {
  return (key != null && Object.hasOwn(KEY_NAMES, key) ? KEY_NAMES[key] : undefined) ?? "an unknown key";
}

export function isSameSigningKey(a: string | null | undefined, b: string | null | undefined): boolean {
  return a != null && a !== "unknown" && a === b;
}
