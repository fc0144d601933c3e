import { describe, expect, it } from "vitest";
import {
  formatDownloadProgress,
  installKindNote,
  isAtLeastVersion,
  isNewerVersion,
  opensUpdateDialog,
  pageUpdateOf,
  readUpdateView,
  updateActionOf,
  updateStatusText,
  type AppUpdateStatus,
  type AppUpdateView,
  type PageUpdate,
} from "@/features/update";
import { OFFER, view } from "../../support/update-fixtures";

describe("formatDownloadProgress", () => {
  it.each<[number, number | null, string]>([
    [1_500_000, 3_000_000, "50 % (1.5 of 3.0 MB)"],
    [3_100_000, 3_000_000, "100 % (3.1 of 3.0 MB)"],
    [2_999_999, 3_000_000, "99 % (3.0 of 3.0 MB)"],
    [1_500_000, null, "1.5 MB"],
    [1_500_000, 0, "1.5 MB"],
    [0, 3_000_000, "0 % (0.0 of 3.0 MB)"],
  ])("%d of %j -> %s", (done, total, text) => {
    expect(formatDownloadProgress(done, total)).toBe(text);
  });
});

describe("updateStatusText", () => {
  it.each<[AppUpdateStatus, string]>([
    [{ state: "idle" }, ""],
    [{ state: "checking" }, "Checking for updates…"],
    [{ state: "upToDate" }, "Up to date"],
    [{ state: "checkFailed", why: "offline" }, "Couldn't check for updates: offline"],
    [{ state: "available", offer: OFFER }, "v1.3.0 available"],
    [{ state: "downloading", offer: OFFER, done: 1_500_000, total: 3_000_000 }, "Downloading v1.3.0: 50 % (1.5 of 3.0 MB)"],
    [{ state: "ready", offer: OFFER }, "v1.3.0 is ready"],
    [{ state: "refused", version: "1.3.0" }, "The update to v1.3.0 was refused: its signature isn't HVN's"],
    [{ state: "failed", offer: OFFER, why: "disk full" }, "The download of v1.3.0 failed: disk full"],
    [{ state: "manual", offer: OFFER, why: "read-only", command: null }, "v1.3.0 needs installing from the downloads page"],
  ])("%j", (status, text) => {
    expect(updateStatusText(view(status))).toBe(text);
  });

  it.each([
    ["deb", "Linux asks for the administrator password to install the new package."],
    ["rpm", "Linux asks for the administrator password to install the new package."],
    ["appImage", null],
    ["nsis", null],
    [null, null],
  ] as const)("install kind %j", (kind, note) => {
    expect(installKindNote(kind)).toBe(note);
  });
});

describe("the version readers", () => {
  it.each<[string, string, boolean]>([
    ["1.3.0", "1.2.3", true],
    ["v1.3.0", "1.2.3", true],
    ["1.2.3", "v1.2.3", false],
    ["1.2.3", "1.2.3", false],
    ["1.10.0", "1.9.9", true],
    ["1.3", "1.2.3", false],
    ["1.3.0-beta", "1.2.3", true],
    ["soon", "1.2.3", false],
    ["1.3.0", "", false],
  ])("isNewerVersion(%j, %j) = %j", (a, b, expected) => {
    expect(isNewerVersion(a, b)).toBe(expected);
  });

  it.each<[string, string, boolean]>([
    ["1.3.0", "1.3", true],
    ["1.2.9", "1.3", false],
    ["1.3.1", "1.3.0", true],
    ["1.3.0", "1.3.0", true],
    ["1.3", "1.3", false],
    ["v1.3.0", "1.3", false],
    ["1.3.0", "1", false],
  ])("isAtLeastVersion(%j, %j) = %j", (a, b, expected) => {
    expect(isAtLeastVersion(a, b)).toBe(expected);
  });
});

describe("the update the page shows", () => {
  const file = { latest_version: "1.4.0", release_notes: "New.", firmware_version: "" };
  it.each<[string, AppUpdateView | null, PageUpdate["source"] | null]>([
    ["an offer of the view", view({ state: "available", offer: OFFER }), "signed"],
    ["no view: the web site's release", null, "file"],
    ["a build that can't update itself", view({ state: "idle" }, { available: false }), "file"],
    ["a failed check", view({ state: "checkFailed", why: "x" }), "file"],
    ["a view that can tell and has nothing", view({ state: "upToDate" }), null],
  ])("%s", (_name, v, source) => {
    expect(pageUpdateOf(v, file)?.source ?? null).toBe(source);
  });

  it("takes the web site's firmware only when it names one", () => {
    expect(pageUpdateOf(null, file)?.firmware).toBeNull();
    expect(pageUpdateOf(null, { ...file, firmware_version: "1.2.0" })?.firmware).toBe("1.2.0");
  });
});

describe("opening the update dialog by itself", () => {
  const signed = (more: Partial<PageUpdate> = {}): PageUpdate => ({
    version: "1.3.0",
    notes: "",
    notesByVersion: [],
    firmware: null,
    security: false,
    source: "signed",
    ...more,
  });
  it.each<[string, PageUpdate | null, AppUpdateView | null, string | null, string | null, boolean]>([
    ["no update", null, view({ state: "upToDate" }), null, null, false],
    ["available with automatic download on", signed(), view({ state: "available", offer: OFFER }), null, null, false],
    ["available with automatic download off", signed(), view({ state: "available", offer: OFFER }, { autoDownload: false }), null, null, true],
    ["available in a debug build", signed(), view({ state: "available", offer: OFFER }, { debug: true }), null, null, true],
    ["ready", signed(), view({ state: "ready", offer: OFFER }), null, null, true],
    ["manual", signed(), view({ state: "manual", offer: OFFER, why: "x", command: null }), null, null, true],
    ["downloading", signed(), view({ state: "downloading", offer: OFFER, done: 0, total: null }), null, null, false],
    ["hidden for the visit", signed(), view({ state: "ready", offer: OFFER }), "1.3.0", null, false],
    ["skipped in the back end", signed(), view({ state: "ready", offer: OFFER }, { skipped: "1.3.0" }), null, null, false],
    ["skipped in the page", signed(), view({ state: "ready", offer: OFFER }), null, "1.3.0", false],
    ["the back end's skip wins over the page's", signed(), view({ state: "ready", offer: OFFER }, { skipped: "1.2.0" }), null, "1.3.0", true],
    ["a skipped security release", signed({ security: true }), view({ state: "ready", offer: OFFER }, { skipped: "1.3.0" }), null, null, true],
    ["the web site's release", signed({ source: "file" }), null, null, null, true],
  ])("%s", (_name, update, v, hidden, stored, expected) => {
    expect(opensUpdateDialog(update, v, hidden, stored)).toBe(expected);
  });

  it.each<[AppUpdateStatus, string]>([
    [{ state: "ready", offer: OFFER }, "restart"],
    [{ state: "downloading", offer: OFFER, done: 0, total: null }, "downloading"],
    [{ state: "available", offer: OFFER }, "download"],
    [{ state: "failed", offer: OFFER, why: "x" }, "download"],
    [{ state: "manual", offer: OFFER, why: "x", command: null }, "manual"],
    [{ state: "upToDate" }, "downloads-page"],
  ])("the dialog's action for %j", (status, action) => {
    expect(updateActionOf({ ...signedUpdate, source: "signed" }, view(status))).toBe(action);
    expect(updateActionOf({ ...signedUpdate, source: "file" }, view(status))).toBe("downloads-page");
  });
});

const signedUpdate: PageUpdate = { version: "1.3.0", notes: "", notesByVersion: [], firmware: null, security: false, source: "signed" };

describe("reading the view", () => {
  it.each<[string, unknown, boolean]>([
    ["a whole view", view({ state: "ready", offer: OFFER }), true],
    ["an unknown state", { ...view({ state: "idle" }), status: { state: "exploded" } }, false],
    ["a status without its offer", { ...view({ state: "idle" }), status: { state: "ready" } }, false],
    ["no object", "idle", false],
  ])("%s", (_name, value, ok) => {
    expect(readUpdateView(value) !== null).toBe(ok);
  });
});
