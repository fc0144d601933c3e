import { Loader2Icon, TriangleAlertIcon } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardHeader, CardTitle } from "@/components/ui/card";
import { LabeledSwitch } from "@/components/ui/labeled-switch";
import { LiveText } from "@/components/ui/live-text";
import {
  displayedFootKgf,
  estimatedNote,
  forceLabel,
  forceSourceText,
  isPedalReading,
  isValidTable,
  tableIdOf,
} from "@/features/brake";
import { useBrakeForce } from "@/features/brake-force";
import {
  brakeForceScale,
  BrakeZeroDialog,
  captureProblem,
  displayUnitsOf,
  keepEndSetStart,
  minPointFromCapture,
  previewOutput,
  readingOfDisplayUnits,
  scaleFromMax,
  setEnd,
  stepCounts,
  useLiveReadingCapture,
  useSignal,
  type Calibration,
} from "@/features/calibration";
import { useLiveSource, useLiveValue, useLiveWrite, useTelemetry } from "@/features/telemetry";
import type { CalibrationField, ChannelName } from "@/features/pedal";
import { errorText } from "@/lib/errors";
import { readNumberText } from "@/lib/number-text";
import { cn } from "@/lib/utils";
import { FineTuneRow } from "@/views/calibration-curves/fine-tune-row";
import { LiveOutputMeter } from "@/views/calibration-curves/output-meter";
import { LiveRangeMarker } from "@/views/calibration-curves/range-marker";

const NO_SIGNAL_AFTER_MS = 500;
const AXES = { ch1: "axis_1", ch2: "axis_2", ch3: "axis_3" } as const;

const FOOT_FORCE_ON_TIP =
  "On: between Min and Max the brake follows the force of your foot. Off: it follows the sensor in a straight line.";
const FOOT_FORCE_OFF_TIP = "Off: the brake follows the sensor in a straight line. On: the pedal uses its foot force table again.";

export interface ChannelCalibrationCardProps {
  label: string;
  channelId: string;
  channel: ChannelName;
  offset: number;
  scale: number;
  curvePoints: number[];
  color: string;
  onChange: (field: CalibrationField, value: number) => void;
  showDebug: boolean;
}

/**
 * One channel's live state, its outputs and its 0 % and 100 % points. The card itself re-renders
 * only when its signal comes or goes; the live displays in it follow the readings on their own.
 */
export function ChannelCalibrationCard({ label, channelId, channel, offset, scale, curvePoints, color, onChange, showDebug }: ChannelCalibrationCardProps) {
  const live = useLiveSource();
  const telemetry = useTelemetry();
  const { conversion, duzirOetup } = useBrakeForce();
  const brake = channelId === "Ch 2" || label.toLowerCase() === "brake";
  const lowCheck = telemetry.hasFeature("lowReadingsDisconnect");
  const connected = telemetry.connectionStatus === "connected";
  // Readings kept from before a lost connection are no signal either.
  const valid = useLiveValue((l) => connected && isPedalReading(l.rawValues[channel], lowCheck && l.rawReceived));
  const signal = useSignal(valid, NO_SIGNAL_AFTER_MS, 0);
  const readChannel = useCallback(() => live.get().rawValues[channel], [live, channel]);
  const { capture, capturing } = useLiveReadingCapture(live.subscribe, readChannel);
  const [problem, setProblem] = useState<string | null>(null);
  const [zeroOpen, setZeroOpen] = useState(false);
  const [switching, setSwitching] = useState(false);
  const [switchProblem, setSwitchProblem] = useState<string | null>(null);

  // Held buttons step from the newest points, not from those of the render they started in.
  const points = useRef<Calibration>({ offset, scale });
  useEffect(() => {
    points.current = { offset, scale };
  }, [offset, scale]);
  const send = (next: Calibration) => {
    if (next.offset !== points.current.offset) onChange("offset", next.offset);
    if (next.scale !== points.current.scale) onChange("scale", next.scale);
    points.current = next;
  };

  const measured = telemetry.brakeZeroMeasured;
  const forces = brakeForceScale(conversion, telemetry.brakeZeroRaw);
  const unitText = `${measured ? "" : "≈ "}${forces.unit}`;
  const shownPoint = (point: number) => (brake ? forces.toForce(point).toFixed(1) : String(displayUnitsOf(point)));
  const readTyped = (text: string): number | null => {
    const value = readNumberText(text);
    if (value === null) return null;
    if (brake) return forces.toReading(value);
    return Number.isInteger(value) ? readingOfDisplayUnits(value) : null;
  };

  const table = telemetry.brakeLinearization;
  const foot = brake && telemetry.brakeLinearizationActive && table ? { table, brakeZero: telemetry.brakeZeroRaw } : null;
  const showUnapplied = telemetry.isDirty || telemetry.loadedSlot !== telemetry.activeHardwareSlot;
  const footSwitchShown =
    brake && showDebug && telemetry.hasFeature("brakeLinearization") && measured && table !== null && isValidTable(table);
  const otherTable = brake && showDebug && duzirOetup !== null && table !== null && tableIdOf(duzirOetup.correction.tableId) !== table.tableId;

  const setMin = async () => {
    setProblem(null);
    const summary = await capture();
    const refused = captureProblem(summary);
    if (refused) {
      setProblem(refused);
      return;
    }
    const { offset: start, scale: span } = points.current;
    send(keepEndSetStart(start, span, minPointFromCapture(summary, brake ? summary.sd : 0)));
  };
  const setMax = () => {
    // A drop-out value must never become the end point.
    if (!valid) return;
    send({ offset: points.current.offset, scale: scaleFromMax(points.current.offset, readChannel()) });
  };
  const switchFootForce = async (on: boolean) => {
    if (!table) return;
    setSwitching(true);
    setSwitchProblem(null);
    try {
      await telemetry.writeBrakeLinearization({ ...table, enabled: on });
    } catch (error) {
      console.error(`[Calibrator] Turning foot force mode ${on ? "on" : "off"} failed:`, error);
      setSwitchProblem(`Couldn't turn foot force mode ${on ? "on" : "off"}: ${errorText(error)}`);
    } finally {
      setSwitching(false);
    }
  };

  // The badge's text is written into it at each reading: the card itself does not render for it.
  const forceNode = useRef<HTMLSpanElement>(null);
  useLiveWrite(
    (l) => {
      if (!brake) return "";
      const reading = l.rawValues[channel];
      const force = conversion ? displayedFootKgf(conversion, reading) : Math.max(0, forces.toForce(reading));
      return forceLabel(force.toFixed(1), forces.unit.toUpperCase(), measured);
    },
    (text) => {
      if (forceNode.current) forceNode.current.textContent = text;
    },
  );
  const note = brake ? estimatedNote(measured) : null;

  return (
    // The card's header and body are two rows of the grid the three cards share (a subgrid), so
    // the bodies begin at one height below the brake's taller header: the live readings of the
    // three cards then change on the same lines, which the web view repaints as a few small boxes
    // instead of one box over all three cards.
    <Card
      data-testid={`calibration-card-${channel}`}
      aria-label={`${label} calibration`}
      className={cn("relative row-span-2 grid grid-cols-1 grid-rows-subgrid gap-4 py-4", !signal && "opacity-60 grayscale")}
    >
      <CardHeader className="px-4">
        <div className="flex items-center justify-between gap-2">
          <CardTitle className="flex min-w-0 items-center gap-2 text-lg">
            <span className="size-2.5 shrink-0 rounded-full" style={{ backgroundColor: color }} />
            <span className="truncate">{label}</span>
            <span className="text-xs text-muted-foreground">{channelId}</span>
            {otherTable && (
              <span
                role="img"
                aria-label="The foot force table on your pedal is for other mechanical settings"
                title="The foot force table on your pedal was built for other mechanical settings than your brake setup on the Mechanical Setup page. Update it there, under Foot force mode."
              >
                <TriangleAlertIcon className="size-4 text-amber-500" />
              </span>
            )}
          </CardTitle>
          <span
            data-testid="signal-state"
            className={cn("shrink-0 rounded-full px-2 py-0.5 font-russo text-[0.6rem] tracking-wider", signal ? "bg-green-500/15 text-green-700 dark:text-green-400" : "bg-red-500/15 text-red-700 dark:text-red-400")}
          >
            {signal ? "CONNECTED" : "NO SIGNAL"}
          </span>
        </div>
        {brake && signal && (
          <div className="flex flex-wrap items-center justify-between gap-2">
            <span data-testid="force-badge" title={forceSourceText(conversion)} className="rounded-md bg-muted px-2 py-0.5 font-mono text-sm font-semibold">
              <LiveText width="11ch" align="left" textRef={forceNode} />
            </span>
            {footSwitchShown && (
              <LabeledSwitch
                label="Foot force mode"
                labelFirst
                checked={table.enabled}
                disabled={switching}
                title={table.enabled ? FOOT_FORCE_ON_TIP : FOOT_FORCE_OFF_TIP}
                onCheckedChange={(on) => void switchFootForce(on)}
              />
            )}
          </div>
        )}
      </CardHeader>
      <CardContent className="flex flex-col gap-3 px-4">
        <div className="relative grid grid-cols-2 gap-2">
          <Button variant="secondary" className="h-auto flex-col gap-0 py-2" disabled={capturing || !signal} onClick={() => void setMin()}>
            {capturing ? (
              <span className="flex items-center gap-1">
                <Loader2Icon className="animate-spin" /> Measuring...
              </span>
            ) : (
              <span>Set Min</span>
            )}
            <span className="font-sans text-[0.65rem] text-muted-foreground">Mark 0% Output</span>
          </Button>
          <Button variant="secondary" className="h-auto flex-col gap-0 py-2" disabled={!signal} onClick={setMax}>
            <span>Set Max</span>
            <span className="font-sans text-[0.65rem] text-muted-foreground">Mark 100% Output</span>
          </Button>
          {/* Over the body's first row, whose buttons do nothing without a signal: clear of the
              meters' and the fine-tuning's headings, wherever the card's height puts its middle. */}
          {!signal && (
            <div className="absolute inset-0 z-10 flex items-center justify-center" data-testid="no-signal-label">
              <span className="rounded-md border bg-background px-3 py-1.5 font-russo text-sm text-destructive shadow">Pedal Disconnected</span>
            </div>
          )}
        </div>
        {problem && (
          <p role="alert" data-testid="card-problem" className="text-xs text-destructive">
            {problem}
          </p>
        )}
        {showDebug && <LiveRangeMarker channel={channel} offset={offset} scale={scale} />}
        <LiveOutputMeter label="Active Output" meterLabel={`${label} active output`} read={(l) => l.gamepadValues[AXES[channel]]} />
        {showUnapplied && (
          <LiveOutputMeter
            label="Unapplied Output"
            meterLabel={`${label} unapplied output`}
            // Without a signal the reading is none of the pedal's: no figure made from it.
            read={(l) =>
              signal && connected && isPedalReading(l.rawValues[channel], lowCheck && l.rawReceived)
                ? previewOutput(l.rawValues[channel], offset, scale, curvePoints, foot)
                : null
            }
            muted
          />
        )}
        <div className="flex flex-col gap-2 rounded-lg border p-3">
          <div className="flex flex-wrap items-center justify-between gap-2">
            <span className="font-russo text-xs tracking-wide whitespace-nowrap uppercase">Range Fine-tuning</span>
            {brake && showDebug && (
              <Button variant="outline" size="sm" className="h-7" onClick={() => setZeroOpen(true)}>
                Zero Brake
              </Button>
            )}
          </div>
          {switchProblem && (
            <p role="alert" className="text-xs text-destructive">
              {switchProblem}
            </p>
          )}
          <FineTuneRow
            label={brake ? `Min Force (${unitText})` : "Start Point"}
            title={brake ? forceSourceText(conversion) : undefined}
            shown={shownPoint(offset)}
            showField={brake || showDebug}
            decimals={brake}
            onCommit={(text) => {
              const value = readTyped(text);
              if (value !== null) send(keepEndSetStart(points.current.offset, points.current.scale, value));
            }}
            onStep={(direction, multiplier) => {
              const { offset: start, scale: span } = points.current;
              send(keepEndSetStart(start, span, start + stepCounts(brake, conversion, start, direction, multiplier)));
            }}
          />
          <FineTuneRow
            label={brake ? `Max Force (${unitText})` : "End Point"}
            title={brake ? forceSourceText(conversion) : undefined}
            shown={shownPoint(offset + scale)}
            showField={brake || showDebug}
            decimals={brake}
            onCommit={(text) => {
              const value = readTyped(text);
              if (value !== null) send(setEnd(points.current.offset, value));
            }}
            onStep={(direction, multiplier) => {
              const { offset: start, scale: span } = points.current;
              const end = start + span;
              send(setEnd(start, end + stepCounts(brake, conversion, end, direction, multiplier)));
            }}
          />
          {note && <p className="text-[0.7rem] text-muted-foreground">{note}</p>}
        </div>
      </CardContent>
      {!signal && <div className="absolute inset-0 rounded-xl bg-background/40" />}
      {brake && zeroOpen && <BrakeZeroDialog open onClose={() => setZeroOpen(false)} />}
    </Card>
  );
}
