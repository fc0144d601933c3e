/**
 * The back end's application-update view as the page receives it, the texts the page writes for
 * it and the rules that decide what the page shows.
 */
import { buildSettings } from "@/lib/build-settings";
import {
  openUrl,
  type AfterUpdate,
  type AppUpdateStatus,
  type AppUpdateView,
  type InstallKind,
  type UpdateOffer,
  type VersionNotes,
} from "@/lib/shell";
import { compareVersions, type VersionTriple } from "@/lib/version";

export type { AfterUpdate, AppUpdateStatus, AppUpdateView, InstallKind, UpdateOffer, VersionNotes };

/** What the maker's web site answers at "/api/version.json". */
export interface VersionFile {
  latest_version: string;
  release_notes: string;
  firmware_version: string;
}

/** The update the page shows. */
export interface PageUpdate {
  version: string;
  notes: string;
  notesByVersion: VersionNotes[];
  firmware: string | null;
  security: boolean;
  source: "signed" | "file";
}

export const IGNORE_UPDATE_KEY = "hvn_ignore_update";
export const UPDATE_EVENT = "app-update://state";
export const DOWNLOADS_PAGE_URL = `${buildSettings.websiteOrigin}/downloads`;
export const VERSION_FILE_URL = `${buildSettings.websiteOrigin}/api/version.json`;

const isRecord = (value: unknown): value is Record<string, unknown> => value !== null && typeof value === "object";
const isText = (value: unknown): value is string => typeof value === "string";

function isNotesList(value: unknown): value is VersionNotes[] {
  return Array.isArray(value) && value.every((n) => isRecord(n) && isText(n.version) && isText(n.notes));
}

function isOffer(value: unknown): value is UpdateOffer {
  return (
    isRecord(value) &&
    isText(value.version) &&
    isText(value.notes) &&
    (value.notesByVersion === undefined || isNotesList(value.notesByVersion)) &&
    (value.firmware === null || value.firmware === undefined || isText(value.firmware)) &&
    typeof value.security === "boolean"
  );
}

function isStatus(value: unknown): value is AppUpdateStatus {
  if (!isRecord(value) || !isText(value.state)) return false;
  switch (value.state) {
    case "idle":
    case "checking":
    case "upToDate":
      return true;
    case "checkFailed":
      return isText(value.why);
    case "refused":
      return isText(value.version);
    case "available":
    case "ready":
      return isOffer(value.offer);
    case "downloading":
      return isOffer(value.offer) && typeof value.done === "number" && (value.total === null || typeof value.total === "number");
    case "failed":
      return isOffer(value.offer) && isText(value.why);
    case "manual":
      return isOffer(value.offer) && isText(value.why) && (value.command === null || isText(value.command));
    default:
      return false;
  }
}

/** The view when the value is one, else null (the page then behaves as if the back end can't tell). */
export function readUpdateView(value: unknown): AppUpdateView | null {
  if (!isRecord(value) || !isStatus(value.status)) return null;
  if (typeof value.available !== "boolean" || typeof value.debug !== "boolean") return null;
  if (typeof value.autoDownload !== "boolean" || !(value.skipped === null || isText(value.skipped))) return null;
  const after = value.afterUpdate;
  if (after !== null && !(isRecord(after) && isText(after.version) && typeof after.installed === "boolean")) return null;
  return value as unknown as AppUpdateView;
}

export function offerOf(status: AppUpdateStatus): UpdateOffer | null {
  return "offer" in status ? status.offer : null;
}

const MB = 1_000_000;

export function formatDownloadProgress(done: number, total: number | null): string {
  const received = (done / MB).toFixed(1);
  if (total === null || !(total > 0)) return `${received} MB`;
  const percent = Math.min(100, Math.floor((100 * done) / total));
  return `${percent} % (${received} of ${(total / MB).toFixed(1)} MB)`;
}

export function updateStatusText(view: AppUpdateView): string {
  const status = view.status;
  switch (status.state) {
    case "idle":
      return "";
    case "checking":
      return "Checking for updates…";
    case "upToDate":
      return "Up to date";
    case "checkFailed":
      return `Couldn't check for updates: ${status.why}`;
    case "available":
      return `v${status.offer.version} available`;
    case "downloading":
      return `Downloading v${status.offer.version}: ${formatDownloadProgress(status.done, status.total)}`;
    case "ready":
      return `v${status.offer.version} is ready`;
    case "refused":
      return `The update to v${status.version} was refused: its signature isn't HVN's`;
    case "failed":
      return `The download of v${status.offer.version} failed: ${status.why}`;
    case "manual":
      return `v${status.offer.version} needs installing from the downloads page`;
  }
}

export function installKindNote(kind: InstallKind | null | undefined): string | null {
  return kind === "deb" || kind === "rpm" ? "Linux asks for the administrator password to install the new package." : null;
}

const LEADING_NUMBERS = /^(\d+)\.(\d+)\.(\d+)/;

function leadingTriple(text: string): VersionTriple | null {
  const match = LEADING_NUMBERS.exec(text);
  return match ? [Number(match[1]), Number(match[2]), Number(match[3])] : null;
}

/** True only when both read as versions ("v" allowed in front) and `a` is the newer. */
export function isNewerVersion(a: string, b: string): boolean {
  const [x, y] = [leadingTriple(a.replace(/^v/, "")), leadingTriple(b.replace(/^v/, ""))];
  return x !== null && y !== null && compareVersions(x, y) > 0;
}

/** True when both read and `a` is `b` or newer; a `b` of two numbers counts as "b.0". */
export function isAtLeastVersion(a: string, b: string): boolean {
  const wanted = /^\d+\.\d+$/.test(b) ? `${b}.0` : b;
  const [x, y] = [leadingTriple(a), leadingTriple(wanted)];
  return x !== null && y !== null && compareVersions(x, y) >= 0;
}

/** The update to show: the view's offer, else a newer release the web site named when the back end can't tell. */
export function pageUpdateOf(view: AppUpdateView | null, found: VersionFile | null): PageUpdate | null {
  const offer = view ? offerOf(view.status) : null;
  if (offer) {
    return {
      version: offer.version,
      notes: offer.notes,
      notesByVersion: offer.notesByVersion ?? [],
      firmware: offer.firmware ?? null,
      security: offer.security,
      source: "signed",
    };
  }
  if (backEndCannotTell(view) && found) {
    return {
      version: found.latest_version,
      notes: found.release_notes,
      notesByVersion: [],
      firmware: found.firmware_version === "" ? null : found.firmware_version,
      security: false,
      source: "file",
    };
  }
  return null;
}

export function backEndCannotTell(view: AppUpdateView | null): boolean {
  return view === null || !view.available || view.status.state === "checkFailed";
}

/** Whether the update dialog opens by itself. */
export function opensUpdateDialog(
  update: PageUpdate | null,
  view: AppUpdateView | null,
  hidden: string | null,
  storedSkip: string | null,
): boolean {
  if (!update || update.version === hidden) return false;
  const skipped = view?.skipped ?? storedSkip;
  if (!update.security && skipped !== null && update.version === skipped) return false;
  if (update.source === "file") return true;
  if (!view) return false;
  const state = view.status.state;
  return state === "ready" || state === "manual" || (state === "available" && (!view.autoDownload || view.debug));
}

export type UpdateAction = "downloads-page" | "restart" | "downloading" | "download" | "manual";

export function updateActionOf(update: PageUpdate, view: AppUpdateView | null): UpdateAction {
  if (update.source === "file" || !view) return "downloads-page";
  switch (view.status.state) {
    case "ready":
      return "restart";
    case "downloading":
      return "downloading";
    case "available":
    case "failed":
      return "download";
    case "manual":
      return "manual";
    default:
      return "downloads-page";
  }
}

/** Opens the downloads page in the system's browser; never inside the app's own window. */
export async function openDownloadsPage(): Promise<boolean> {
  try {
    await openUrl(DOWNLOADS_PAGE_URL);
    return true;
  } catch (error) {
    console.error("[Update] Couldn't open the downloads page:", error);
    return false;
  }
}
