// The profile panel's way in and out: export to a file, import from one, share the curves as a
// code and open a shared code. Imports only change the edits; the pedal gets them on Apply.
import { DownloadIcon, FileUpIcon, KeyRoundIcon } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { Button } from "@/components/ui/button";
import {
  ExportDialog,
  ImportDialog,
  useProfileFileChooser,
  type ChannelFlags,
  type ImportedProfile,
  type ImportSelection,
} from "@/features/profiles";
import {
  createShare,
  curvesToShareContent,
  MySharedCodesList,
  OpenCodeDialog,
  openShare,
  ShareDialog,
  sharesAvailable,
  shareToImportedProfile,
  type Share,
} from "@/features/shares";
import { profileDisplayName, type ChannelName, type CurveIndex } from "@/features/pedal";
import { useTelemetry } from "@/features/telemetry";

const CHANNELS: ChannelName[] = ["ch1", "ch2", "ch3"];
const NOT_SHARED_NOTE = "Calibrations are not shared: they only fit your pedal.";

/** Hands an import to the edits: every ticked curve and every ticked calibration value. */
export function useImportHandOver() {
  const { handleSaveCurve, updateChannel } = useTelemetry();
  return useCallback(
    (selection: ImportSelection) => {
      for (const index of [0, 1, 2] as CurveIndex[]) {
        const curve = selection.curves[index];
        if (curve) handleSaveCurve(index, curve);
      }
      for (const channel of CHANNELS) {
        for (const field of ["offset", "scale"] as const) {
          const value = selection.config[`${channel}_${field}`];
          if (value !== undefined) updateChannel(channel, field, value);
        }
      }
    },
    [handleSaveCurve, updateChannel],
  );
}

export function ProfileTransfer() {
  const telemetry = useTelemetry();
  const name = profileDisplayName(telemetry.loadedSlot, telemetry.presetNames[telemetry.loadedSlot]).toUpperCase();
  const [shares, setShares] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [imported, setImported] = useState<ImportedProfile | null>(null);
  const [sharing, setSharing] = useState<ChannelFlags | null>(null);
  const [opening, setOpening] = useState(false);
  const handOver = useImportHandOver();
  const { chooser, choose } = useProfileFileChooser(setImported);

  useEffect(() => {
    let mounted = true;
    void sharesAvailable().then((available) => mounted && setShares(available));
    return () => {
      mounted = false;
    };
  }, []);

  const takeShare = (share: Share): string | null => {
    if (share.kind !== "profile") return "This code is a Mechanical Setup: open it on the Mechanical Setup page.";
    const converted = shareToImportedProfile(share);
    if (!converted.ok) return converted.problem;
    setOpening(false);
    setImported(converted.profile);
    return null;
  };

  return (
    <div className="flex flex-wrap gap-2" data-testid="profile-transfer">
      <Button variant="outline" onClick={() => setExporting(true)}>
        <DownloadIcon />
        Export
      </Button>
      <Button variant="outline" onClick={choose}>
        <FileUpIcon />
        Import
      </Button>
      {shares && (
        <Button variant="outline" onClick={() => setOpening(true)}>
          <KeyRoundIcon />
          Open code
        </Button>
      )}
      {chooser}

      <ExportDialog
        open={exporting}
        onOpenChange={setExporting}
        name={name}
        curves={telemetry.curves}
        config={telemetry.config}
        pedalUid={telemetry.pedalUid}
        firmwareVersion={telemetry.firmware?.version ?? null}
        onShareAsCode={shares ? setSharing : undefined}
      />
      <ImportDialog
        profile={imported}
        onClose={() => setImported(null)}
        onApply={handOver}
        pedalUid={telemetry.pedalUid}
        firmwareVersion={telemetry.firmware?.version ?? null}
      />
      {sharing && (
        <ShareDialog
          open
          onClose={() => setSharing(null)}
          title="Share curves as a code"
          defaultName={name}
          note={NOT_SHARED_NOTE}
          share={(shareName) => createShare("profile", shareName, curvesToShareContent(telemetry.curves, sharing))}
          list={<MySharedCodesList kind="profile" />}
        />
      )}
      {opening && (
        <OpenCodeDialog
          open
          onClose={() => setOpening(false)}
          title="Open shared curves"
          openCode={(text) => openShare(text)}
          check={takeShare}
          list={<MySharedCodesList kind="profile" />}
        />
      )}
    </div>
  );
}
