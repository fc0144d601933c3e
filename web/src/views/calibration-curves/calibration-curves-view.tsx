import { Loader2Icon } from "lucide-react";
import { useCallback } from "react";
import { useLayoutContext } from "@/frame/layout-context";
import { useTelemetry } from "@/features/telemetry";
import type { CalibrationField, ChannelName, CurveIndex } from "@/features/pedal";
import { CalibrationWizard, useWizardRule } from "@/features/wizard";
import { useDialogTurn } from "@/features/dialog-turns";
import { ApplyBar } from "@/views/calibration-curves/apply-bar";
import { ChannelCalibrationCard } from "@/views/calibration-curves/channel-calibration-card";
import { CurveCard } from "@/views/calibration-curves/curve-card";
import { ProfileManagement } from "@/views/calibration-curves/profile-management";

const CHANNELS: { label: string; channelId: string; channel: ChannelName; curve: CurveIndex; color: string }[] = [
  { label: "Clutch", channelId: "Ch 1", channel: "ch1", curve: 0, color: "#3b82f6" },
  { label: "Brake", channelId: "Ch 2", channel: "ch2", curve: 1, color: "#ef4444" },
  { label: "Throttle", channelId: "Ch 3", channel: "ch3", curve: 2, color: "#22c55e" },
];

/** The loaded profile's calibration and curves, the apply bar and the profile management. */
export function CalibrationCurvesView() {
  const { showDebug } = useLayoutContext();
  const t = useTelemetry();
  const wizard = useWizardRule();
  // Shown with the view, once no other dialog that opens by itself is in the way.
  const wizardTurn = useDialogTurn("calibrationWizard", wizard.show && t.config !== null);
  const { updateChannel, handleSaveCurve, handleApply, revertChanges } = t;
  const saveCurve = useCallback((index: CurveIndex, points: number[]) => handleSaveCurve(index, points), [handleSaveCurve]);
  const saveCurves = [
    useCallback((points: number[]) => saveCurve(0, points), [saveCurve]),
    useCallback((points: number[]) => saveCurve(1, points), [saveCurve]),
    useCallback((points: number[]) => saveCurve(2, points), [saveCurve]),
  ] as const;

  if (!t.config) {
    return (
      <section data-testid="calibration-curves-view" data-show-debug={showDebug} className="flex h-64 flex-col items-center justify-center gap-3 text-muted-foreground">
        <Loader2Icon className="size-8 animate-spin" />
        <p className="font-russo text-sm">Retrieving Configuration...</p>
      </section>
    );
  }
  const config = t.config;

  return (
    <section data-testid="calibration-curves-view" data-show-debug={showDebug} className="flex flex-col gap-4">
      {wizardTurn && <CalibrationWizard onClose={wizard.close} />}
      <ApplyBar
        connectionStatus={t.connectionStatus}
        isDirty={t.isDirty}
        status={t.status}
        activeSlot={t.activeHardwareSlot}
        loadedSlot={t.loadedSlot}
        presetNames={t.presetNames}
        onApply={(slot) => void handleApply(slot)}
        onRevert={() => void revertChanges()}
      />
      <ProfileManagement />
      {t.presetProblem && (
        <div role="alert" data-testid="preset-problem" className="rounded-lg border border-amber-500/50 bg-amber-500/10 px-4 py-3 text-sm">
          <p className="font-russo">Pedal didn&apos;t answer</p>
          <p>{t.presetProblem}</p>
        </div>
      )}
      {t.status === "error" && (
        <div role="alert" data-testid="apply-error" className="rounded-lg border border-destructive/50 bg-destructive/10 px-4 py-3 text-sm">
          <p className="font-russo text-destructive">{t.applyProblem ? "Not saved" : "I/O Error"}</p>
          <p>{t.applyProblem ?? "Failed to write configuration stream. Verify USB integrity."}</p>
          {showDebug && t.lastError && t.lastError !== t.applyProblem && (
            <pre className="mt-2 overflow-x-auto rounded-md bg-muted p-2 font-mono text-xs whitespace-pre-wrap">{t.lastError}</pre>
          )}
        </div>
      )}
      <div className="grid grid-cols-3 gap-4">
        {CHANNELS.map(({ label, channelId, channel, curve, color }) => (
          <ChannelCalibrationCard
            key={channel}
            label={label}
            channelId={channelId}
            channel={channel}
            offset={config[`${channel}_offset`]}
            scale={config[`${channel}_scale`]}
            curvePoints={t.curves[curve]}
            color={color}
            showDebug={showDebug}
            onChange={(field: CalibrationField, value: number) => updateChannel(channel, field, value)}
          />
        ))}
      </div>
      <div className="grid grid-cols-3 gap-4">
        {CHANNELS.map(({ channel, curve }) => (
          <CurveCard
            key={channel}
            channel={curve}
            offset={config[`${channel}_offset`]}
            scale={config[`${channel}_scale`]}
            points={t.curves[curve]}
            onSave={saveCurves[curve]}
          />
        ))}
      </div>
    </section>
  );
}
