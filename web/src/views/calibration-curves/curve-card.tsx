import { PencilIcon } from "lucide-react";
import { useCallback, useMemo, useState } from "react";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardHeader, CardTitle } from "@/components/ui/card";
import { isPedalReading } from "@/features/brake";
import { useSignal } from "@/features/calibration";
import { curveAreaPath, curvePath } from "@/features/curves";
import { useLiveValue, useTelemetry } from "@/features/telemetry";
import { CHANNEL_KEYS, CHANNEL_NAMES, CurveEditor } from "@/views/calibration-curves/curve-editor";

const REGAIN_AFTER_MS = 1000;

/** One channel's response curve, and the door to its editor. */
export function CurveCard({
  channel,
  offset,
  scale,
  points,
  onSave,
}: {
  channel: 0 | 1 | 2;
  offset: number;
  scale: number;
  points: number[];
  onSave: (points: number[]) => void;
}) {
  const { hasFeature, brakeLinearizationActive, brakeLinearization, brakeZeroRaw, connectionStatus } = useTelemetry();
  const key = CHANNEL_KEYS[channel] ?? "ch1";
  const lowCheck = hasFeature("lowReadingsDisconnect");
  // Readings kept from before a lost connection are no signal either; the card re-renders only
  // when that changes.
  const valid = useLiveValue((l) => connectionStatus === "connected" && isPedalReading(l.rawValues[key], lowCheck && l.rawReceived));
  const connected = useSignal(valid, 0, REGAIN_AFTER_MS);
  const [editing, setEditing] = useState(false);
  const name = CHANNEL_NAMES[channel];

  // A pedal that drops out takes the editor with it; its unapplied work is dropped.
  if (!connected && editing) setEditing(false);

  const foot = useMemo(
    () => (channel === 1 && brakeLinearizationActive && brakeLinearization ? { table: brakeLinearization, brakeZero: brakeZeroRaw } : null),
    [channel, brakeLinearizationActive, brakeLinearization, brakeZeroRaw],
  );
  const close = useCallback(() => setEditing(false), []);
  const apply = useCallback(
    (curve: number[]) => {
      onSave(curve);
      setEditing(false);
    },
    [onSave],
  );

  return (
    <Card data-testid={`curve-card-${channel}`} aria-label={`${name} curve`} className="relative gap-3 py-4">
      <CardHeader className="flex flex-row items-center justify-between gap-2 px-4">
        <CardTitle className="text-base">{name} Mapping</CardTitle>
        <Button variant="ghost" size="icon" className="size-8" aria-label={`Edit the ${name.toLowerCase()} curve`} disabled={!connected} onClick={() => setEditing(true)}>
          <PencilIcon />
        </Button>
      </CardHeader>
      <CardContent className="px-4">
        <div className="group relative mx-auto aspect-square w-full max-w-64 overflow-hidden rounded-lg border bg-muted/40">
          <svg viewBox="0 0 100 100" preserveAspectRatio="none" className="size-full" aria-hidden="true">
            <line x1={0} y1={100} x2={100} y2={0} className="stroke-muted-foreground/40" strokeWidth={0.6} strokeDasharray="2 2" vectorEffect="non-scaling-stroke" />
            <path d={curveAreaPath(points)} className="fill-primary/15" />
            <path data-testid="card-curve" d={curvePath(points)} fill="none" className="stroke-primary" strokeWidth={2} vectorEffect="non-scaling-stroke" />
          </svg>
          {connected && (
            <div className="absolute inset-0 flex items-center justify-center bg-background/50 opacity-0 transition-opacity group-hover:opacity-100 group-focus-within:opacity-100">
              <Button size="sm" onClick={() => setEditing(true)}>
                Launch Editor
              </Button>
            </div>
          )}
        </div>
      </CardContent>
      {!connected && (
        <div className="absolute inset-0 flex items-center justify-center rounded-xl bg-background/60">
          <span className="rounded-md border bg-background px-3 py-1.5 font-russo text-sm text-destructive shadow">Pedal Disconnected</span>
        </div>
      )}
      {editing && (
        <CurveEditor channel={channel} points={points} savedPoints={points} onClose={close} onApply={apply} offset={offset} scale={scale} foot={foot} />
      )}
    </Card>
  );
}
