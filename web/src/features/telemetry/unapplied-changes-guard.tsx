import { useCallback, useEffect, useRef, useState } from "react";
import { useBlocker, type BlockerFunction } from "react-router";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "@/components/ui/alert-dialog";
import { Button } from "@/components/ui/button";
import { isDashboardPath } from "@/lib/paths";
import { destroyWindow, isInsideShell, onCloseRequested, type UnlistenFn } from "@/lib/shell";

// Above every other layer of the page, other dialogs included.
const TOP_LAYER = "z-[100]";

function closeWindow(): void {
  destroyWindow().catch((error: unknown) => {
    console.error("[Telemetry] Couldn't close the window:", error);
  });
}

/**
 * Keeps unapplied pedal changes from being lost: holds a navigation away from the dashboard and
 * the closing of the window while there are unapplied changes, and lets the user decide.
 */
export function UnappliedChangesGuard({
  isDirty,
  loadedSlot,
  connected,
}: {
  isDirty: boolean;
  loadedSlot: number;
  connected: boolean;
}) {
  const shouldBlock = useCallback<BlockerFunction>(
    ({ nextLocation }) => isDirty && !isDashboardPath(nextLocation.pathname),
    [isDirty],
  );
  const blocker = useBlocker(shouldBlock);

  // The pedal came back: nothing needs leaving any more.
  useEffect(() => {
    if (connected && blocker.state === "blocked") blocker.reset();
  }, [connected, blocker]);

  // The close request is answered from the latest state, not from the one at subscription.
  const dirty = useRef(isDirty);
  useEffect(() => {
    dirty.current = isDirty;
  }, [isDirty]);

  const [closeAsked, setCloseAsked] = useState(false);

  useEffect(() => {
    if (!isInsideShell()) return;
    let mounted = true;
    let unlisten: UnlistenFn | null = null;
    onCloseRequested(() => {
      if (dirty.current) setCloseAsked(true);
      else closeWindow();
    }).then(
      (end) => {
        if (mounted) unlisten = end;
        else end();
      },
      (error: unknown) => {
        console.error("[Telemetry] Couldn't watch the window closing:", error);
      },
    );
    return () => {
      mounted = false;
      unlisten?.();
    };
  }, []);

  const navigationHeld = blocker.state === "blocked";

  return (
    <>
      <AlertDialog
        open={navigationHeld}
        onOpenChange={(open) => {
          if (!open && blocker.state === "blocked") blocker.reset();
        }}
      >
        <AlertDialogContent className={TOP_LAYER} overlayClassName={TOP_LAYER} data-testid="leave-guard">
          <AlertDialogHeader>
            <AlertDialogTitle>Unapplied Changes</AlertDialogTitle>
            <AlertDialogDescription>
              {`The pedal is gone, so the app goes back to Setup. That discards your unapplied changes to P${loadedSlot}. Stay here to keep them while the app keeps looking for the pedal.`}
            </AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            {/* Plain buttons: the dialog's own closing would reset a navigation already let go. */}
            <Button variant="outline" onClick={() => blocker.reset?.()}>
              Stay Here
            </Button>
            <Button variant="destructive" onClick={() => blocker.proceed?.()}>
              Discard &amp; Leave
            </Button>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>

      <AlertDialog open={closeAsked} onOpenChange={setCloseAsked}>
        <AlertDialogContent className={TOP_LAYER} overlayClassName={TOP_LAYER} data-testid="close-guard">
          <AlertDialogHeader>
            <AlertDialogTitle>Unapplied Changes</AlertDialogTitle>
            <AlertDialogDescription>
              {`Closing the app discards your unapplied changes to P${loadedSlot}.`}
            </AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel>Stay Here</AlertDialogCancel>
            <AlertDialogAction
              variant="destructive"
              onClick={() => {
                setCloseAsked(false);
                closeWindow();
              }}
            >
              Discard &amp; Close
            </AlertDialogAction>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </>
  );
}
