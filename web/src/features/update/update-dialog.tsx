/** The update dialog and the note the application shows once after it restarted for an update. */
import { useState } from "react";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "@/components/ui/dialog";
import { useDialogTurn } from "@/features/dialog-turns";
import { useTelemetry } from "@/features/telemetry";
import { DownloadsPageButton, ReleaseNotes } from "@/features/update/update-parts";
import { useUpdate } from "@/features/update/update-provider";
import {
  formatDownloadProgress,
  installKindNote,
  updateActionOf,
  type AppUpdateView,
  type PageUpdate,
} from "@/features/update/update-view";

export const RESTART_TEXT =
  "The app closes and starts again in the new version. Mechanical Setup work that isn't saved in My setups is lost.";

/**
 * "Restart to update", shared with the compatibility lock: whether the call runs, and the error it
 * answered (the application closes when it works).
 */
export function useRestartCall() {
  const { restart } = useUpdate();
  const [restarting, setRestarting] = useState(false);
  const [restartError, setRestartError] = useState<string | null>(null);
  const startRestart = async () => {
    setRestartError(null);
    setRestarting(true);
    const error = await restart();
    setRestarting(false);
    if (error !== null) setRestartError(error);
  };
  return { restarting, restartError, startRestart, clearRestartError: () => setRestartError(null) };
}

/** The ending of the "install it yourself" sentence, shared with the compatibility lock. */
export function ManualEnding({ view }: { view: AppUpdateView }) {
  const status = view.status;
  if (status.state !== "manual") return null;
  if (status.command) {
    return (
      <>
        , then install it in a terminal:
        <code className="mt-2 block rounded bg-muted p-2 font-mono text-xs whitespace-pre-wrap select-all">
          {status.command}
        </code>
      </>
    );
  }
  return <>{view.kind === "appImage" ? " and replace your AppImage with the new one." : "."}</>;
}

function DialogBody({ update, view }: { update: PageUpdate; view: AppUpdateView | null }) {
  const { hideUpdateModal, ignoreUpdate, download, cancel } = useUpdate();
  const { isDirty, loadedSlot } = useTelemetry();
  const [skipTicked, setSkipTicked] = useState(false);
  const { restarting, restartError, startRestart, clearRestartError } = useRestartCall();
  const action = updateActionOf(update, view);
  const status = view?.status;

  const close = () => {
    clearRestartError();
    if (skipTicked && !update.security) ignoreUpdate(update.version);
    else hideUpdateModal();
  };

  return (
    <Dialog open onOpenChange={(open) => !open && close()}>
      <DialogContent data-testid="update-dialog" className="sm:max-w-xl">
        <DialogHeader>
          <DialogTitle>Software Update Available</DialogTitle>
          <DialogDescription>
            Latest Version <span className="font-semibold text-foreground">v{update.version}</span>
          </DialogDescription>
        </DialogHeader>
        <ReleaseNotes notes={update.notes} notesByVersion={update.notesByVersion} />
        {update.firmware && (
          <p className="text-sm">
            Included Firmware <span className="font-semibold">v{update.firmware}</span>
          </p>
        )}
        {!update.security && (
          <label className="flex items-center gap-2 text-sm">
            <Checkbox checked={skipTicked} onCheckedChange={(on) => setSkipTicked(on === true)} />
            Skip this version and don&apos;t remind me again
          </label>
        )}
        {action === "restart" && (
          <div className="flex flex-col gap-2 text-sm">
            <p>{RESTART_TEXT}</p>
            {installKindNote(view?.kind) && <p>{installKindNote(view?.kind)}</p>}
            {isDirty && (
              <p className="text-amber-600 dark:text-amber-400">
                You have unapplied changes to P{loadedSlot}. Apply or discard them first, then restart.
              </p>
            )}
          </div>
        )}
        {action === "downloading" && status?.state === "downloading" && (
          <p className="text-sm">Downloading: {formatDownloadProgress(status.done, status.total)}</p>
        )}
        {action === "download" && (
          <div className="flex flex-col gap-2 text-sm">
            {status?.state === "failed" && <p className="text-destructive">The download failed: {status.why}</p>}
            {view?.debug && <p>Debug builds don&apos;t download updates.</p>}
          </div>
        )}
        {action === "manual" && view && status?.state === "manual" && (
          <p className="text-sm">
            This version wasn&apos;t installed by the app ({status.why}). Download it from the downloads page
            <ManualEnding view={view} />
          </p>
        )}
        {restartError !== null && (
          <p data-testid="restart-error" className="text-sm text-destructive">
            {restartError}
          </p>
        )}
        <DialogFooter className="items-start">
          {action === "restart" && (
            <>
              <Button variant="outline" onClick={close}>
                Later
              </Button>
              <Button disabled={isDirty || restarting} onClick={() => void startRestart()}>
                Restart to update
              </Button>
            </>
          )}
          {action === "downloading" && status?.state === "downloading" && (
            <Button variant="outline" onClick={cancel}>
              Cancel
            </Button>
          )}
          {action === "download" && (
            <>
              <DownloadsPageButton label="Downloads page" variant="outline" />
              <Button disabled={view?.debug === true} onClick={download}>
                {status?.state === "failed" ? "Try again" : "Download and install"}
              </Button>
            </>
          )}
          {action === "manual" && <DownloadsPageButton label="Downloads page" />}
          {action === "downloads-page" && <DownloadsPageButton label="Download Update" />}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function UpdateDialog() {
  const { view, update, isVisible } = useUpdate();
  const turn = useDialogTurn("updateDialog", isVisible && update !== null && !view?.afterUpdate);
  if (!turn || !update) return null;
  // Keyed by version: a new release opens with the box off and no old error.
  return <DialogBody key={update.version} update={update} view={view} />;
}

export function AfterUpdateNote() {
  const { view, afterShown } = useUpdate();
  const note = view?.afterUpdate;
  const turn = useDialogTurn("afterUpdateNote", Boolean(note));
  if (!turn || !note) return null;
  return (
    <Dialog open onOpenChange={(open) => !open && afterShown()}>
      <DialogContent data-testid="after-update-note" className="sm:max-w-xl">
        <DialogHeader>
          <DialogTitle>
            {note.installed ? `Updated to v${note.version}` : `The update to v${note.version} didn't install`}
          </DialogTitle>
          {!note.installed && (
            <DialogDescription>
              This version is still installed and works as before. You can try again later, or install the new
              version from the downloads page.
            </DialogDescription>
          )}
        </DialogHeader>
        {note.installed && <ReleaseNotes notes={note.notes} notesByVersion={note.notesByVersion ?? []} />}
        <DialogFooter className="items-start">
          {!note.installed && <DownloadsPageButton label="Downloads page" variant="outline" />}
          <Button onClick={afterShown}>OK</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
