/** The export and import dialogs of profile files, and the chooser that reads a file. */
import { useRef, useState, type ChangeEvent } from "react";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import {
  buildProfileFile,
  CORRUPTED_FILE_TEXT,
  describeCalibrationOrigin,
  hasCalibration,
  MAX_PROFILE_FILE_BYTES,
  PROFILE_CHANNELS,
  PROFILE_FILE_EXTENSION,
  PROFILE_FILTER_NAME,
  profileFileName,
  profileFileText,
  readProfileFile,
  type CalibrationValues,
  type ChannelFlags,
  type ImportedProfile,
} from "@/features/profiles/profile-file";
import type { CurveIndex, CurveSet } from "@/features/pedal";
import { errorText } from "@/lib/errors";
import { saveFile, type SaveHandlers } from "@/lib/save-file";

const CALIBRATIONS_NOTE = "Calibrations are this pedal's own sensor readings: share curves with others, not calibrations.";
const NOT_SHARED_NOTE = "Calibrations are not shared: they only fit your pedal.";

type Flags = [boolean, boolean, boolean];

function ChannelGroup({
  title,
  group,
  flags,
  enabled,
  onChange,
}: {
  title: string;
  group: string;
  flags: Flags;
  enabled: Flags;
  onChange: (flags: Flags) => void;
}) {
  return (
    <fieldset className="flex flex-col gap-2 rounded-md border p-3" data-testid={`${group}-choices`}>
      <legend className="px-1 font-russo text-sm whitespace-nowrap">{title}</legend>
      {PROFILE_CHANNELS.map(({ index, name, key }) => (
        <label key={key} className="flex items-center gap-2 text-sm has-[button:disabled]:opacity-50">
          <Checkbox
            aria-label={`${title}: ${name}`}
            checked={flags[index]}
            disabled={!enabled[index]}
            onCheckedChange={(checked) => {
              const next: Flags = [...flags];
              next[index] = checked === true;
              onChange(next);
            }}
          />
          {name}
        </label>
      ))}
    </fieldset>
  );
}

export interface ExportDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** The loaded profile's display name in capitals. */
  name: string;
  curves: CurveSet;
  config: CalibrationValues | null;
  pedalUid: string | null;
  firmwareVersion: string | null;
  /** Given when share codes are available: opens the share dialog with the ticked curves. */
  onShareAsCode?: (includeCurves: ChannelFlags) => void;
  /** Replace the native save dialog (tests). */
  saveHandlers?: SaveHandlers;
}

export function ExportDialog(props: ExportDialogProps) {
  return (
    <Dialog open={props.open} onOpenChange={props.onOpenChange}>
      <DialogContent data-testid="export-dialog" className="sm:max-w-xl">
        <DialogHeader>
          <DialogTitle>Export Configuration</DialogTitle>
          <DialogDescription className="sr-only">Choose what goes into the file.</DialogDescription>
        </DialogHeader>
        {/* Mounted per opening: every opening starts with all curves and no calibration ticked. */}
        <ExportChoices {...props} />
      </DialogContent>
    </Dialog>
  );
}

function ExportChoices(props: ExportDialogProps) {
  const [curves, setCurves] = useState<Flags>([true, true, true]);
  const [calibrations, setCalibrations] = useState<Flags>([false, false, false]);
  const all: Flags = [true, true, true];

  const save = () => {
    props.onOpenChange(false);
    const file = buildProfileFile({
      name: props.name,
      createdAt: new Date(),
      curves: props.curves,
      config: props.config,
      includeCurves: curves,
      includeCalibrations: calibrations,
      pedalUid: props.pedalUid,
      firmwareVersion: props.firmwareVersion,
    });
    void saveFile(
      {
        suggestedName: profileFileName(props.name),
        filterName: PROFILE_FILTER_NAME,
        extensions: [PROFILE_FILE_EXTENSION],
        contents: profileFileText(file),
      },
      props.saveHandlers,
    );
  };

  return (
    <>
      <div className="grid gap-3 sm:grid-cols-2">
        <ChannelGroup title="Calibration (this pedal only)" group="calibration" flags={calibrations} enabled={all} onChange={setCalibrations} />
        <ChannelGroup title="Response Curves" group="curves" flags={curves} enabled={all} onChange={setCurves} />
      </div>
      <p className="text-sm text-muted-foreground">{CALIBRATIONS_NOTE}</p>
      {props.onShareAsCode && <p className="text-sm text-muted-foreground">{NOT_SHARED_NOTE}</p>}
      <DialogFooter>
        {props.onShareAsCode && (
          <Button
            variant="outline"
            disabled={!curves.some(Boolean)}
            onClick={() => {
              props.onOpenChange(false);
              props.onShareAsCode?.(curves);
            }}
          >
            Share as code
          </Button>
        )}
        <Button onClick={save}>Save to File</Button>
      </DialogFooter>
    </>
  );
}

/** What an import hands the view: ticked curves (unticked ones null) and ticked calibration values. */
export interface ImportSelection {
  curves: Record<CurveIndex, number[] | null>;
  config: CalibrationValues;
}

export interface ImportDialogProps {
  profile: ImportedProfile | null;
  onClose: () => void;
  onApply: (selection: ImportSelection) => void;
  /** The connected pedal's normalised UID and firmware version, for the origin sentence. */
  pedalUid: string | null;
  firmwareVersion: string | null;
}

const curveFlags = (profile: ImportedProfile): Flags => [0, 1, 2].map((i) => profile.curves[i as CurveIndex] !== undefined) as Flags;
const offsetFlags = (profile: ImportedProfile): Flags =>
  PROFILE_CHANNELS.map(({ channel }) => profile.config[`${channel}_offset`] !== undefined) as Flags;

/** Shown with `key` per opened profile, so that its boxes start from that profile. */
function ImportChoices({ profile, onClose, onApply, pedalUid, firmwareVersion }: ImportDialogProps & { profile: ImportedProfile }) {
  const [curves, setCurves] = useState<Flags>(() => curveFlags(profile));
  const [calibrations, setCalibrations] = useState<Flags>([false, false, false]);
  const apply = () => {
    const selection: ImportSelection = { curves: { 0: null, 1: null, 2: null }, config: {} };
    for (const { index, channel } of PROFILE_CHANNELS) {
      if (curves[index]) selection.curves[index] = profile.curves[index] ?? null;
      if (calibrations[index]) {
        const offset = profile.config[`${channel}_offset`];
        const scale = profile.config[`${channel}_scale`];
        if (offset !== undefined) selection.config[`${channel}_offset`] = offset;
        if (scale !== undefined) selection.config[`${channel}_scale`] = scale;
      }
    }
    onClose();
    onApply(selection);
  };
  return (
    <>
      <div className="grid gap-3 sm:grid-cols-2">
        <ChannelGroup
          title="Calibration (this pedal only)"
          group="calibration"
          flags={calibrations}
          enabled={offsetFlags(profile)}
          onChange={setCalibrations}
        />
        <ChannelGroup title="Response Curves" group="curves" flags={curves} enabled={curveFlags(profile)} onChange={setCurves} />
      </div>
      <p className="text-sm text-muted-foreground" data-testid="import-note">
        {hasCalibration(profile) ? describeCalibrationOrigin(profile.origin, pedalUid, firmwareVersion) : CALIBRATIONS_NOTE}
      </p>
      <DialogFooter>
        <Button onClick={apply}>Apply Selected Imports</Button>
      </DialogFooter>
    </>
  );
}

const profileIds = new WeakMap<ImportedProfile, number>();
let lastProfileId = 0;
function profileId(profile: ImportedProfile): string {
  let id = profileIds.get(profile);
  if (id === undefined) profileIds.set(profile, (id = ++lastProfileId));
  return String(id);
}

export function ImportDialog(props: ImportDialogProps) {
  return (
    <Dialog open={props.profile !== null} onOpenChange={(open) => !open && props.onClose()}>
      <DialogContent data-testid="import-dialog" className="sm:max-w-xl">
        <DialogHeader>
          <DialogTitle>Import Configuration</DialogTitle>
          <DialogDescription className="sr-only">Choose what to take from the file.</DialogDescription>
        </DialogHeader>
        {props.profile && <ImportChoices key={profileId(props.profile)} {...props} profile={props.profile} />}
      </DialogContent>
    </Dialog>
  );
}

/**
 * The file chooser of "Import": reads the chosen file and answers the profile, or shows the
 * problem in an alert. It is reset after every choice, so the same file can be chosen again.
 */
export function useProfileFileChooser(onProfile: (profile: ImportedProfile) => void) {
  const input = useRef<HTMLInputElement>(null);
  const onChange = async (event: ChangeEvent<HTMLInputElement>) => {
    const target = event.currentTarget;
    const file = target.files?.[0];
    if (!file) return;
    try {
      // A file too large to have been saved here is not read into memory at all.
      const result = file.size > MAX_PROFILE_FILE_BYTES ? null : readProfileFile(await file.text());
      if (result?.ok) onProfile(result.profile);
      else window.alert(result ? result.problem : CORRUPTED_FILE_TEXT);
    } catch (error) {
      console.warn("[Profile] Reading the chosen file failed:", errorText(error));
      window.alert(CORRUPTED_FILE_TEXT);
    } finally {
      target.value = "";
    }
  };
  const chooser = (
    <input
      ref={input}
      type="file"
      accept=".hvn,.json,application/json"
      className="hidden"
      data-testid="profile-file-input"
      onChange={(event) => void onChange(event)}
    />
  );
  return { chooser, choose: () => input.current?.click() };
}
