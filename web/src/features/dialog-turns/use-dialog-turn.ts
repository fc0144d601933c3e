import { useEffect, useRef, useSyncExternalStore } from "react";
import { dialogTurns, type DialogTurns, type TurnDialog } from "@/features/dialog-turns/dialog-turns";

/**
 * Whether `dialog`, which would like to be open (`wants`), may show now. It waits in line while
 * another dialog has the turn or a hold is on, and gives the turn up when it no longer wants it or
 * its component goes away.
 */
export function useDialogTurn(dialog: TurnDialog, wants: boolean, turns: DialogTurns = dialogTurns): boolean {
  const wanted = useRef(false);
  useEffect(() => {
    if (!wants) return;
    wanted.current = true;
    turns.ask(dialog);
    return () => {
      wanted.current = false;
      // Left a moment later: an effect run again at once (a remount in the same commit) keeps
      // the dialog's place instead of handing its turn on and queueing behind.
      queueMicrotask(() => {
        if (!wanted.current) turns.leave(dialog);
      });
    };
  }, [dialog, wants, turns]);
  const current = useSyncExternalStore(turns.subscribe, turns.current);
  return wants && current === dialog;
}

/** While `active`, no dialog that takes turns opens (one already open stays). */
export function useDialogHold(active: boolean, turns: DialogTurns = dialogTurns): void {
  useEffect(() => {
    if (!active) return;
    const release = turns.hold();
    // Released a moment later, for the same reason as above: a hold taken again at once never
    // lets a waiting dialog through in between.
    return () => queueMicrotask(release);
  }, [active, turns]);
}
