export { UpdateProvider, useUpdate, type UpdateContextValue } from "@/features/update/update-provider";
export { AfterUpdateNote, UpdateDialog } from "@/features/update/update-dialog";
export { CompatibilityLock } from "@/features/update/compatibility-lock";
export { DownloadsPageButton, ReleaseNotes } from "@/features/update/update-parts";
export * from "@/features/update/update-view";
