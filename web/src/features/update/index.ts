export { UpdateProvider, useUpdate, type UpdateContextValue } from "@/features/update/update-provider";
export { AfterUpdateNote, UpdateDialog } from "@/features/update/update-dialog";
export { CompatibilityLock } from "@/features/update/compatibility-lock";
