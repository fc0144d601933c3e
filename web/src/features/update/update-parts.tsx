/** Pieces shared by the update dialog, the after-update note and the compatibility lock. */
import { useState } from "react";
import { Button, type ButtonVariant } from "@/components/ui/button";
import { DOWNLOADS_PAGE_URL, openDownloadsPage, type VersionNotes } from "@/features/update/update-view";

/** Release notes as plain text (never markup), one headed section per version when there are several. */
export function ReleaseNotes({ notes, notesByVersion }: { notes: string; notesByVersion: readonly VersionNotes[] }) {
  const sections = notesByVersion.length > 1 ? notesByVersion : null;
  const text = notesByVersion.length === 1 ? (notesByVersion[0]?.notes ?? "") : notes;
  if (!sections && text.trim() === "") return null;
  return (
    <div data-testid="release-notes" className="flex flex-col gap-2">
      <h3 className="text-sm font-semibold"> Release Notes</h3>
      <div className="max-h-56 overflow-y-auto rounded-md border bg-muted/40 p-3 text-sm whitespace-pre-wrap">
        {sections
          ? sections.map((section) => (
              <section key={section.version} className="mb-3 last:mb-0">
                <h4 className="font-semibold">v{section.version}</h4>
                <p>{section.notes}</p>
              </section>
            ))
          : text}
      </div>
    </div>
  );
}

/**
 * Opens the downloads page in the system's browser. When the system can't open it, the address
 * is shown as text the user can select and copy.
 */
export function DownloadsPageButton({ label, variant }: { label: string; variant?: ButtonVariant }) {
  const [failed, setFailed] = useState(false);
  return (
    <div className="flex flex-col items-end gap-1">
      <Button variant={variant} onClick={() => void openDownloadsPage().then((ok) => setFailed(!ok))}>
        {label}
      </Button>
      {failed && (
        <p data-testid="downloads-address" className="text-xs text-muted-foreground select-all">
          {DOWNLOADS_PAGE_URL}
        </p>
      )}
    </div>
  );
}
