import { CheckIcon, Loader2Icon, RotateCcwIcon, UploadIcon } from "lucide-react";
import { Button } from "@/components/ui/button";
import { applyBarState, applyButtonText } from "@/features/curves";
import { CONNECTING_TEXT, profileDisplayName, type ApplyStatus, type ConnectionStatus } from "@/features/pedal";
import { cn } from "@/lib/utils";

/** The connection, the active profile and the button that writes the edited profile to the pedal. */
export function ApplyBar({
  connectionStatus,
  isDirty,
  status,
  activeSlot,
  loadedSlot,
  presetNames,
  onApply,
  onRevert,
}: {
  connectionStatus: ConnectionStatus;
  isDirty: boolean;
  status: ApplyStatus;
  activeSlot: number;
  loadedSlot: number;
  presetNames: Record<number, string>;
  onApply: (slot: number) => void;
  onRevert: () => void;
}) {
  const state = applyBarState({ connectionStatus, status, isDirty, activeSlot, loadedSlot });
  const connected = connectionStatus === "connected";
  const connecting = connectionStatus === "connecting";
  const loadedName = profileDisplayName(loadedSlot, presetNames[loadedSlot]);
  return (
    <div data-testid="apply-bar" data-state={state} className="flex flex-wrap items-center justify-between gap-3 rounded-xl border bg-card px-4 py-3 shadow-sm">
      <div className="flex min-w-0 flex-wrap items-center gap-x-4 gap-y-1">
        <h2 className="font-russo text-lg whitespace-nowrap">
          <span className="text-primary">Halvorn</span> Duziro
        </h2>
        <span className="flex items-center gap-2 font-russo text-xs tracking-wide">
          {/* A steady dot with a halo: a pulsing one repainted the page on every frame. */}
          <span
            className={cn(
              "size-2.5 rounded-full ring-3",
              connected ? "bg-green-500 ring-green-500/25" : connecting ? "bg-yellow-500 ring-yellow-500/25" : "bg-red-500 ring-red-500/25",
            )}
          />
          <span data-testid="connection-status">{connecting ? CONNECTING_TEXT : connectionStatus.toUpperCase()}</span>
        </span>
        {connected && (
          <span data-testid="active-profile" className="font-mono text-xs text-muted-foreground">
            PROFILE ACTIVE: P{activeSlot} ({profileDisplayName(activeSlot, presetNames[activeSlot]).toUpperCase()})
          </span>
        )}
      </div>
      <div className="flex items-center gap-2">
        {connected && isDirty && (
          <>
            <Button variant="outline" size="icon" className="rounded-full" title="Revert Edits" aria-label="Revert Edits" onClick={onRevert}>
              <RotateCcwIcon />
            </Button>
            <span className="rounded-full bg-amber-500/15 px-2 py-1 font-russo text-[0.65rem] tracking-wide text-amber-700 dark:text-amber-400">
              Unapplied Changes
            </span>
          </>
        )}
        <Button data-testid="apply-button" disabled={state !== "apply"} onClick={() => onApply(loadedSlot)}>
          {state === "applying" ? <Loader2Icon className="animate-spin" /> : state === "applied" || state === "upToDate" ? <CheckIcon /> : <UploadIcon />}
          {applyButtonText(state, loadedSlot, loadedName)}
        </Button>
      </div>
    </div>
  );
}
