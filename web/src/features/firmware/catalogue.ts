/**
 * The signed firmware list as the page reads it, and the choices the "Pedal Firmware" card offers
 * from it for this pedal and this application.
 */
import { compareVersions, parseVersion } from "@/lib/version";
import type { PedalFirmware } from "@/features/pedal";
import type { AppRelease, CatalogueEntry, FirmwareCatalogueView, WithdrawnEntry } from "@/lib/shell";

export type { AppRelease, CatalogueEntry, FirmwareCatalogueView, WithdrawnEntry };

export interface FirmwareChoice {
  entry: CatalogueEntry;
  /** The pedal runs this version and build. */
  installed: boolean;
  recommended: boolean;
}

export interface FirmwareChoices {
  choices: FirmwareChoice[];
  /** The newest listed firmware that this application is too old for, when newer than any it can install. */
  needsNewerApp: { version: string; minApp: string } | null;
}

/** The lowest firmware offered: the first that confirms itself after an update. */
/** Told on the window when the user changes the release channels: the firmware list is fetched again. */
export const RELEASE_CHANNELS_CHANGED_EVENT = "hvn-release-channels-changed";

export const LOWEST_OFFERED_FIRMWARE = "1.1.0";

const MAIN_CHANNELS = ["stable", "staged"];

export interface ChoiceContext {
  installed: PedalFirmware | null;
  appVersion: string;
  advancedDebug: boolean;
  betaReleases: boolean;
}

const keyOf = (entry: { signingKey?: string | null }) => entry.signingKey ?? "dev";
const reads = (text: string) => parseVersion(text) !== null;
const isMainChannel = (channel: string) => MAIN_CHANNELS.includes(channel);

function allowedChannels(entries: CatalogueEntry[], context: ChoiceContext): Set<string> {
  if (context.advancedDebug) return new Set(entries.map((entry) => entry.channel));
  return new Set(context.betaReleases ? [...MAIN_CHANNELS, "beta"] : MAIN_CHANNELS);
}

/** Whether `a` names a newer version than `b`; a text that doesn't read is never newer. */
function newer(a: string, b: string): boolean {
  return reads(a) && reads(b) && compareVersions(a, b) > 0;
}

export function isInstalledChoice(entry: CatalogueEntry, installed: PedalFirmware | null): boolean {
  if (!installed || !reads(entry.version) || compareVersions(entry.version, installed.version) !== 0) return false;
  return entry.buildId == null || installed.buildId == null || entry.buildId === installed.buildId;
}

export function buildFirmwareChoices(entries: readonly CatalogueEntry[], context: ChoiceContext): FirmwareChoices {
  const pedalKey = context.installed?.signingKey ?? "dev";
  const channels = allowedChannels([...entries], context);
  const seen = new Set<string>();
  const kept = entries.filter((entry) => {
    if (keyOf(entry) !== pedalKey) return false;
    if (!reads(entry.version) || !reads(entry.minApp) || !channels.has(entry.channel)) return false;
    if (compareVersions(entry.version, LOWEST_OFFERED_FIRMWARE) < 0) return false;
    const sha = entry.sha256.toLowerCase();
    if (seen.has(sha)) return false;
    seen.add(sha);
    return true;
  });
  // Array sort is stable: list order stands among equal versions of equal rank.
  const sorted = kept
    .map((entry, index) => ({ entry, index }))
    .sort((a, b) => {
      const byVersion = compareVersions(b.entry.version, a.entry.version);
      if (byVersion !== 0) return byVersion;
      const rank = (e: CatalogueEntry) => (isMainChannel(e.channel) ? 0 : 1);
      return rank(a.entry) - rank(b.entry) || a.index - b.index;
    })
    .map(({ entry }) => entry);

  const installable = sorted.filter((entry) => !newer(entry.minApp, context.appVersion));
  const newestInstallable = installable[0];
  const blocked = sorted.find(
    (entry) =>
      newer(entry.minApp, context.appVersion) &&
      (newestInstallable === undefined || newer(entry.version, newestInstallable.version)),
  );
  const recommended = installable.find(
    (entry) => isMainChannel(entry.channel) || (context.betaReleases && entry.channel === "beta"),
  );
  return {
    choices: installable.map((entry) => ({
      entry,
      installed: isInstalledChoice(entry, context.installed),
      recommended: entry === recommended,
    })),
    needsNewerApp: blocked ? { version: blocked.version, minApp: blocked.minApp } : null,
  };
}

/** The selected choice: the one asked for while it is offered, else the recommended, else the first. */
export function selectedChoice(choices: readonly FirmwareChoice[], sha256: string | null): FirmwareChoice | null {
  return (
    choices.find((choice) => choice.entry.sha256 === sha256) ??
    choices.find((choice) => choice.recommended) ??
    choices[0] ??
    null
  );
}

/** A firmware as the "Installed" row writes it: "v1.2.0 (abc123)". */
export function describeFirmware(firmware: { version: string; buildId: string | null }): string {
  return `v${firmware.version}${firmware.buildId ? ` (${firmware.buildId})` : ""}`;
}

export function choiceLabel(choice: FirmwareChoice): string {
  const { entry } = choice;
  let label = entry.version;
  if (!isMainChannel(entry.channel)) label += ` (${entry.channel})`;
  if (choice.recommended) label += " — recommended";
  if (choice.installed) label += " — on the pedal";
  return label;
}

export function sizeText(bytes: number): string {
  if (bytes >= 1_048_576) return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
  return `${Math.round(bytes / 1024)} KB`;
}

export type FirmwareAction = "install" | "installBuild" | "reinstall" | "update" | "older";

export function firmwareActionOf(entry: CatalogueEntry, installed: PedalFirmware | null): FirmwareAction {
  if (!installed) return "install";
  const order = compareVersions(entry.version, installed.version);
  if (order > 0) return "update";
  if (order < 0) return "older";
  if (entry.buildId != null && installed.buildId != null && entry.buildId !== installed.buildId) return "installBuild";
  return "reinstall";
}

export function actionLabel(action: FirmwareAction, entry: CatalogueEntry): string {
  const v = entry.version;
  switch (action) {
    case "install":
      return `Install ${v}`;
    case "installBuild":
      return `Install ${v} (${entry.buildId ?? ""})`;
    case "reinstall":
      return `Reinstall ${v}`;
    case "update":
      return `Update to ${v}`;
    case "older":
      return `Install ${v} (older)`;
  }
}

/** The withdrawn-list entry of the installed firmware: same version and a build that fits. */
export function withdrawnInstalled(
  withdrawn: readonly WithdrawnEntry[],
  installed: PedalFirmware | null,
): WithdrawnEntry | null {
  if (!installed) return null;
  return (
    withdrawn.find(
      (w) =>
        reads(w.version) &&
        compareVersions(w.version, installed.version) === 0 &&
        (w.buildId == null || installed.buildId == null || w.buildId === installed.buildId),
    ) ?? null
  );
}

/**
 * The one status line above the selector, and the security line, for what the pedal has now:
 * `installed` is its current description (none while it is away or not yet described), whatever
 * description the choices were built with.
 */
export function firmwareStatusLines(
  view: FirmwareCatalogueView,
  built: FirmwareChoices,
  installed: PedalFirmware | null,
): { status: string | null; security: string | null } {
  const security = built.choices.find(
    (choice) => choice.entry.security && (!installed || newer(choice.entry.version, installed.version)),
  );
  const securityLine = security ? `Firmware ${security.entry.version} fixes a security problem. Update your pedal.` : null;
  const recommended = built.choices.find((choice) => choice.recommended);
  const recommendedInstalled = recommended !== undefined && isInstalledChoice(recommended.entry, installed);
  const gone = withdrawnInstalled(view.withdrawn, installed);
  let status: string | null = null;
  if (gone && recommended && !recommendedInstalled) {
    status = `Firmware ${gone.version} was withdrawn by HVN: ${gone.reason} Install firmware ${recommended.entry.version} instead.`;
  } else if (recommendedInstalled) {
    status = "Your pedal has the newest firmware. Nothing to do.";
  } else if (recommended && installed && newer(recommended.entry.version, installed.version) && !securityLine) {
    status = `Firmware ${recommended.entry.version} is available for your pedal.`;
  }
  return { status, security: securityLine };
}

/** The withdrawal of this application's own version, when the list names one. */
export function appWithdrawal(apps: readonly AppRelease[], appVersion: string): string | null {
  return apps.find((app) => app.version === appVersion && app.withdrawn)?.withdrawn?.reason ?? null;
}

/**
 * The entry to install the same firmware signed with the pedal's own key: the whole list,
 * unfiltered, same version, a build that fits, and never one this application is too old for
 * (installing it would lock the user out of the configuration pages).
 */
export function keySwitchEntry(
  entries: readonly CatalogueEntry[],
  pedalKey: string,
  target: { version: string; buildId: string | null },
  appVersion: string,
): CatalogueEntry | null {
  return (
    entries.find(
      (entry) =>
        keyOf(entry) === pedalKey &&
        reads(entry.version) &&
        compareVersions(entry.version, target.version) === 0 &&
        (entry.buildId == null || target.buildId == null || entry.buildId === target.buildId) &&
        reads(entry.minApp) &&
        reads(appVersion) &&
        compareVersions(entry.minApp, appVersion) <= 0,
    ) ?? null
  );
}
