export { DialogTurns, dialogTurns, type TurnDialog } from "@/features/dialog-turns/dialog-turns";
export { useDialogHold, useDialogTurn } from "@/features/dialog-turns/use-dialog-turn";
