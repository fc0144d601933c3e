/**
 * The application update rows at the top of "Software Information": the offered release with the
 * button that opens the update dialog, and, when this build can update itself, the status, the
 * download and check buttons, the download bar and the automatic-download switch.
 */
import { useState } from "react";
import { Button } from "@/components/ui/button";
import { Switch } from "@/components/ui/switch";
import { updateStatusText, useUpdate, type AppUpdateView, type PageUpdate } from "@/features/update";
import { cn } from "@/lib/utils";
import { InfoRow } from "@/views/system-diagnostics/info-row";

export interface UpdateRowsModel {
  /** The label of the button that opens the update dialog, or null without an offer. */
  offerButton: string | null;
  /** The status line and the controls; null unless the build can update itself. */
  controls: {
    status: string;
    statusIsError: boolean;
    showCancel: boolean;
    downloadButton: "Download and install" | "Try again" | null;
    checkDisabled: boolean;
    /** The share of the download done, 0 to 1, when its total is known; else null. */
    progress: number | null;
    autoDownload: boolean;
  } | null;
}

/** What the rows show for the update view, the offered update and whether a check from the rows runs. */
export function updateRowsOf(view: AppUpdateView | null, update: PageUpdate | null, checkRunning: boolean): UpdateRowsModel {
  const state = view?.status.state;
  const offerButton = update ? (state === "ready" ? "Restart to update" : `Review v${update.version}`) : null;
  if (!view?.available) return { offerButton, controls: null };
  const status = view.status;
  const canDownload = !view.debug && (status.state === "available" || status.state === "failed");
  return {
    offerButton,
    controls: {
      status: updateStatusText(view) || "Updates",
      statusIsError: status.state === "refused" || status.state === "failed",
      showCancel: status.state === "downloading",
      downloadButton: canDownload ? (status.state === "failed" ? "Try again" : "Download and install") : null,
      checkDisabled: checkRunning || status.state === "checking" || status.state === "downloading",
      progress:
        status.state === "downloading" && status.total !== null && status.total > 0
          ? Math.min(1, status.done / status.total)
          : null,
      autoDownload: view.autoDownload,
    },
  };
}

export function UpdateRows() {
  const { view, update, showUpdateModal, download, cancel, checkNow, setAutoDownload } = useUpdate();
  const [checkRunning, setCheckRunning] = useState(false);
  const { offerButton, controls } = updateRowsOf(view, update, checkRunning);

  const check = () => {
    setCheckRunning(true);
    void checkNow().finally(() => setCheckRunning(false));
  };

  return (
    <>
      {offerButton && (
        <InfoRow label={<span className="font-semibold text-primary">Update Available!</span>} testId="update-offer-row">
          <Button size="sm" onClick={showUpdateModal}>
            {offerButton}
          </Button>
        </InfoRow>
      )}
      {controls && (
        <div data-testid="update-controls" className="flex flex-col gap-3 border-b py-3">
          <div className="flex flex-wrap items-center justify-between gap-x-4 gap-y-2">
            <p
              data-testid="update-status"
              role={controls.statusIsError ? "alert" : undefined}
              className={cn("min-w-0 text-sm", controls.statusIsError ? "text-destructive" : "text-muted-foreground")}
            >
              {controls.status}
            </p>
            <div className="flex flex-wrap items-center justify-end gap-2">
              {controls.showCancel && (
                <Button variant="outline" size="sm" onClick={cancel}>
                  Cancel
                </Button>
              )}
              {controls.downloadButton && (
                <Button size="sm" onClick={download}>
                  {controls.downloadButton}
                </Button>
              )}
              <Button variant="outline" size="sm" disabled={controls.checkDisabled} onClick={check}>
                Check for updates
              </Button>
            </div>
          </div>
          {controls.progress !== null && (
            <div
              data-testid="update-progress"
              role="progressbar"
              aria-label="Download"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={Math.round(controls.progress * 100)}
              className="h-2 w-full overflow-hidden rounded-full bg-muted"
            >
              <div className="h-full rounded-full bg-primary transition-[width]" style={{ width: `${controls.progress * 100}%` }} />
            </div>
          )}
          <label className="flex cursor-pointer items-start justify-between gap-4 font-sans">
            <span className="flex flex-col gap-0.5">
              <span className="text-sm font-medium">Download updates automatically</span>
              <span className="text-xs text-muted-foreground">
                Download new versions in the background. The app asks before it restarts into one.
              </span>
            </span>
            <Switch
              data-testid="update-auto-download"
              checked={controls.autoDownload}
              onCheckedChange={setAutoDownload}
              aria-label="Download updates automatically"
              className="mt-0.5"
            />
          </label>
        </div>
      )}
    </>
  );
}
