/** What the apply bar offers, from the connection and the apply's progress. */
import type { ApplyStatus, ConnectionStatus } from "@/features/pedal";

export type ApplyBarState = "applying" | "apply" | "applied" | "upToDate" | "idle";

export interface ApplyBarInputs {
  connectionStatus: ConnectionStatus;
  status: ApplyStatus;
  isDirty: boolean;
  activeSlot: number;
  loadedSlot: number;
}

export function applyBarState({ connectionStatus, status, isDirty, activeSlot, loadedSlot }: ApplyBarInputs): ApplyBarState {
  if (status === "saving") return "applying";
  if (connectionStatus !== "connected") return "idle";
  // After a failed apply the same values may be sent again.
  if (isDirty || loadedSlot !== activeSlot || status === "error") return "apply";
  if (status === "saved") return "applied";
  return "upToDate";
}

export function applyButtonText(state: ApplyBarState, loadedSlot: number, loadedName: string): string {
  switch (state) {
    case "applying":
      return "Applying to Board...";
    case "applied":
      return "Applied Successfully";
    case "upToDate":
      return "Applied";
    default:
      return `Apply Configuration (P${loadedSlot}: ${loadedName.toUpperCase()})`;
  }
}
