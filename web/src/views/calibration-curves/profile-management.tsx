import { CheckIcon, CopyIcon, LayoutGridIcon, PencilIcon, XIcon } from "lucide-react";
import { useEffect, useRef, useState } from "react";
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
import { cleanProfileName, cutProfileName, profileDisplayName, SLOT_COUNT } from "@/features/pedal";
import { useTelemetry } from "@/features/telemetry";
import { cn } from "@/lib/utils";
import { ProfileTransfer } from "@/views/calibration-curves/profile-transfer";

const SLOTS = Array.from({ length: SLOT_COUNT }, (_, i) => i + 1);

/** Loading, renaming and copying the pedal's ten profiles. */
export function ProfileManagement() {
  const { loadedSlot, activeHardwareSlot, presetNames, isDirty, loadSlot, handleRenamePreset, handleCopyFromPreset } = useTelemetry();
  const [renaming, setRenaming] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [copyOpen, setCopyOpen] = useState(false);
  const [copying, setCopying] = useState(false);
  const [gridOpen, setGridOpen] = useState(false);
  const [loading, setLoading] = useState<number | null>(null);
  const [confirmLoad, setConfirmLoad] = useState<number | null>(null);
  const confirmButton = useRef<HTMLButtonElement>(null);
  const nameField = useRef<HTMLInputElement>(null);
  // Read by the field's blur, which may come before the render that disables it.
  const savingName = useRef(false);
  const refocusName = useRef(false);
  const copyMenu = useRef<HTMLDivElement>(null);

  const stored = presetNames[loadedSlot] ?? "";
  const loadedName = profileDisplayName(loadedSlot, stored);
  const busy = loading !== null || copying;

  useEffect(() => {
    if (!copyOpen) return;
    const close = (event: PointerEvent) => {
      if (!copyMenu.current?.contains(event.target as Node)) setCopyOpen(false);
    };
    document.addEventListener("pointerdown", close);
    return () => document.removeEventListener("pointerdown", close);
  }, [copyOpen]);

  // After a failed save the field, enabled again, takes the keyboard back: Enter tries again.
  useEffect(() => {
    if (saving || !refocusName.current) return;
    refocusName.current = false;
    nameField.current?.focus();
  }, [saving]);

  const saveName = async () => {
    if (renaming === null || savingName.current) return;
    const name = cleanProfileName(renaming, stored);
    if (name === null) {
      setRenaming(null);
      return;
    }
    savingName.current = true;
    setSaving(true);
    const ok = await handleRenamePreset(loadedSlot, name);
    savingName.current = false;
    refocusName.current = !ok;
    setSaving(false);
    if (ok) setRenaming(null);
  };

  const load = async (slot: number) => {
    setConfirmLoad(null);
    setLoading(slot);
    const ok = await loadSlot(slot);
    setLoading(null);
    if (ok) setGridOpen(false);
  };

  const copyFrom = async (slot: number) => {
    setCopyOpen(false);
    setCopying(true);
    await handleCopyFromPreset(slot);
    setCopying(false);
  };

  return (
    <section data-testid="profile-management" className="flex flex-col gap-3 rounded-xl border bg-card px-4 py-3 shadow-sm">
      <div className="flex flex-wrap items-center justify-between gap-3">
        <div className="flex min-w-0 flex-col gap-1">
          <h2 className="font-russo text-sm tracking-wide text-muted-foreground uppercase">Profile Management</h2>
          <p data-testid="editing-line" className="text-xs text-muted-foreground">
            Editing P{loadedSlot}: {loadedName.toUpperCase()}
          </p>
          <div className="flex min-h-9 items-center gap-2">
            {renaming === null ? (
              <>
                <span data-testid="loaded-name" className="truncate font-russo text-xl">
                  {loadedName.toUpperCase()}
                </span>
                {loadedSlot === activeHardwareSlot && (
                  <span className="rounded-full bg-green-500/15 px-2 py-0.5 font-russo text-[0.6rem] tracking-wider text-green-700 dark:text-green-400">
                    CURRENTLY ACTIVE
                  </span>
                )}
                <Button variant="ghost" size="icon" className="size-8" aria-label="Rename profile" onClick={() => setRenaming(loadedName)}>
                  <PencilIcon />
                </Button>
              </>
            ) : (
              <>
                <input
                  ref={nameField}
                  aria-label="Profile name"
                  autoFocus
                  className="h-9 w-56 rounded-md border bg-background px-2 font-russo outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50"
                  value={renaming}
                  disabled={saving}
                  onChange={(event) => setRenaming(cutProfileName(event.target.value))}
                  onKeyDown={(event) => {
                    if (event.key === "Enter") void saveName();
                    if (event.key === "Escape") setRenaming(null);
                  }}
                  onBlur={(event) => {
                    // Pressing the confirm button saves; leaving the field any other way does not.
                    // The focus falling away while the field is disabled for the save is no leaving.
                    if (event.relatedTarget !== confirmButton.current && !savingName.current) setRenaming(null);
                  }}
                />
                <Button
                  ref={confirmButton}
                  size="icon"
                  className="size-9"
                  aria-label="Save name"
                  disabled={saving}
                  onMouseDown={(event) => event.preventDefault()}
                  onClick={() => void saveName()}
                >
                  <CheckIcon />
                </Button>
                <Button variant="ghost" size="icon" className="size-9" aria-label="Cancel renaming" onMouseDown={(event) => event.preventDefault()} onClick={() => setRenaming(null)}>
                  <XIcon />
                </Button>
              </>
            )}
          </div>
        </div>
        <div className="flex flex-wrap items-center gap-2">
          <ProfileTransfer />
          <div ref={copyMenu} className="relative">
            <Button variant="outline" disabled={busy} aria-expanded={copyOpen} onClick={() => setCopyOpen((open) => !open)}>
              <CopyIcon /> {copying ? "Copying..." : "Copy From..."}
            </Button>
            {copyOpen && (
              <div role="menu" aria-label="Select Source Profile" className="absolute right-0 z-20 mt-1 w-56 rounded-lg border bg-popover p-1 shadow-lg">
                <p className="px-2 py-1.5 font-russo text-xs text-muted-foreground">Select Source Profile</p>
                {SLOTS.filter((slot) => slot !== loadedSlot).map((slot) => (
                  <button
                    key={slot}
                    role="menuitem"
                    type="button"
                    className="flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm hover:bg-accent"
                    onClick={() => void copyFrom(slot)}
                  >
                    <span className="w-8 font-mono text-xs text-muted-foreground">P{slot}</span>
                    <span className="truncate">{profileDisplayName(slot, presetNames[slot])}</span>
                  </button>
                ))}
              </div>
            )}
          </div>
          <Button variant={gridOpen ? "secondary" : "outline"} aria-expanded={gridOpen} onClick={() => setGridOpen((open) => !open)}>
            <LayoutGridIcon /> Profiles
          </Button>
        </div>
      </div>
      {gridOpen && (
        <div data-testid="profile-grid" className="grid grid-cols-5 gap-2">
          {SLOTS.map((slot) => {
            const editing = slot === loadedSlot;
            return (
              <div key={slot} data-testid={`slot-${slot}`} className={cn("flex min-w-0 flex-col gap-2 rounded-lg border p-2", editing && "border-primary bg-primary/5")}>
                <div className="flex items-center justify-between gap-1">
                  <span className="font-russo text-sm">P{slot}</span>
                  {slot === activeHardwareSlot && (
                    <span title="Currently active on hardware board" className="rounded-full bg-green-500/15 px-1.5 font-russo text-[0.5625rem] tracking-wider text-green-700 dark:text-green-400">
                      {" "}
                      ACTIVE
                    </span>
                  )}
                </div>
                <span className="truncate text-xs">{profileDisplayName(slot, presetNames[slot])}</span>
                <Button
                  size="sm"
                  variant={editing ? "secondary" : "outline"}
                  disabled={!editing && busy}
                  onClick={() => {
                    if (editing) return;
                    if (isDirty) setConfirmLoad(slot);
                    else void load(slot);
                  }}
                >
                  {editing ? "Editing" : loading === slot ? "Loading..." : "Load Profile"}
                </Button>
              </div>
            );
          })}
        </div>
      )}
      <AlertDialog open={confirmLoad !== null} onOpenChange={(open) => !open && setConfirmLoad(null)}>
        <AlertDialogContent>
          <AlertDialogHeader>
            <AlertDialogTitle>Unapplied Changes</AlertDialogTitle>
            <AlertDialogDescription>
              Loading P{confirmLoad} discards your unapplied changes to P{loadedSlot}. Apply them first to keep them.
            </AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel>Stay Here</AlertDialogCancel>
            <AlertDialogAction onClick={() => confirmLoad !== null && void load(confirmLoad)}>Discard & Load</AlertDialogAction>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </section>
  );
}
