import { describe, expect, it } from "vitest";
import { pageUpdateOf, type AppUpdateView } from "@/features/update";
import { updateRowsOf, type UpdateRowsModel } from "@/views/system-diagnostics/update-rows";
import { OFFER, view } from "../../support/update-fixtures";


type Controls = NonNullable<UpdateRowsModel["controls"]>;
const controls = (more: Partial<Controls>): Controls => ({
  status: "Updates",
  statusIsError: false,
  showCancel: false,
  downloadButton: null,
  checkDisabled: false,
  progress: null,
  autoDownload: true,
  ...more,
});

describe("updateRowsOf", () => {
  it.each<[string, AppUpdateView | null, boolean, UpdateRowsModel]>([
    ["no view", null, false, { offerButton: null, controls: null }],
    ["a build that can't update itself", view({ state: "idle" }, { available: false }), false, { offerButton: null, controls: null }],
    ["idle", view({ state: "idle" }), false, { offerButton: null, controls: controls({}) }],
    ["checking", view({ state: "checking" }), false, { offerButton: null, controls: controls({ status: "Checking for updates…", checkDisabled: true }) }],
    ["a check from the button runs", view({ state: "upToDate" }), true, { offerButton: null, controls: controls({ status: "Up to date", checkDisabled: true }) }],
    ["up to date", view({ state: "upToDate" }), false, { offerButton: null, controls: controls({ status: "Up to date" }) }],
    [
      "check failed",
      view({ state: "checkFailed", why: "offline" }),
      false,
      { offerButton: null, controls: controls({ status: "Couldn't check for updates: offline" }) },
    ],
    [
      "available",
      view({ state: "available", offer: OFFER }, { autoDownload: false }),
      false,
      { offerButton: "Review v1.3.0", controls: controls({ status: "v1.3.0 available", downloadButton: "Download and install", autoDownload: false }) },
    ],
    [
      "available in a debug build",
      view({ state: "available", offer: OFFER }, { debug: true }),
      false,
      { offerButton: "Review v1.3.0", controls: controls({ status: "v1.3.0 available" }) },
    ],
    [
      "downloading, half done",
      view({ state: "downloading", offer: OFFER, done: 1_500_000, total: 3_000_000 }),
      false,
      {
        offerButton: "Review v1.3.0",
        controls: controls({ status: "Downloading v1.3.0: 50 % (1.5 of 3.0 MB)", showCancel: true, checkDisabled: true, progress: 0.5 }),
      },
    ],
    [
      "downloading past the total",
      view({ state: "downloading", offer: OFFER, done: 3_100_000, total: 3_000_000 }),
      false,
      {
        offerButton: "Review v1.3.0",
        controls: controls({ status: "Downloading v1.3.0: 100 % (3.1 of 3.0 MB)", showCancel: true, checkDisabled: true, progress: 1 }),
      },
    ],
    [
      "downloading without a total",
      view({ state: "downloading", offer: OFFER, done: 1_000_000, total: null }),
      false,
      { offerButton: "Review v1.3.0", controls: controls({ status: "Downloading v1.3.0: 1.0 MB", showCancel: true, checkDisabled: true }) },
    ],
    [
      "ready",
      view({ state: "ready", offer: OFFER }),
      false,
      { offerButton: "Restart to update", controls: controls({ status: "v1.3.0 is ready" }) },
    ],
    [
      "refused",
      view({ state: "refused", version: "1.3.0" }),
      false,
      { offerButton: null, controls: controls({ status: "The update to v1.3.0 was refused: its signature isn't HVN's", statusIsError: true }) },
    ],
    [
      "failed",
      view({ state: "failed", offer: OFFER, why: "The connection broke off" }),
      false,
      {
        offerButton: "Review v1.3.0",
        controls: controls({ status: "The download of v1.3.0 failed: The connection broke off", statusIsError: true, downloadButton: "Try again" }),
      },
    ],
    [
      "failed in a debug build",
      view({ state: "failed", offer: OFFER, why: "x" }, { debug: true }),
      false,
      { offerButton: "Review v1.3.0", controls: controls({ status: "The download of v1.3.0 failed: x", statusIsError: true }) },
    ],
    [
      "manual",
      view({ state: "manual", offer: OFFER, why: "read-only", command: null }),
      false,
      { offerButton: "Review v1.3.0", controls: controls({ status: "v1.3.0 needs installing from the downloads page" }) },
    ],
  ])("%s", (_, v, checkRunning, expected) => {
    expect(updateRowsOf(v, pageUpdateOf(v, null), checkRunning)).toEqual(expected);
  });

  it("offers a release the web site named without the controls when the build can't update itself", () => {
    const v = view({ state: "idle" }, { available: false });
    const found = { latest_version: "1.4.0", release_notes: "", firmware_version: "" };
    expect(updateRowsOf(v, pageUpdateOf(v, found), false)).toEqual({ offerButton: "Review v1.4.0", controls: null });
  });
});
