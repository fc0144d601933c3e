import type { AppUpdateStatus, AppUpdateView, UpdateOffer } from "@/features/update";

/** An installable stable offer of 1.3.0. */
export const OFFER: UpdateOffer = {
  version: "1.3.0",
  channel: "stable",
  notes: "Faster.",
  notesByVersion: [],
  firmware: null,
  security: false,
  file: "app.exe",
  installable: true,
};

/** The back end's update view of an installed build that can update itself, with `status`. */
export function view(status: AppUpdateStatus, more: Partial<AppUpdateView> = {}): AppUpdateView {
  return { available: true, debug: false, kind: "nsis", autoDownload: true, skipped: null, status, afterUpdate: null, ...more };
}
