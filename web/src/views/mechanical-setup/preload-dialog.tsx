/** "Measure Spring Preload": the brake sensor at rest gives the spring preload of this setup. */
import { useState } from "react";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import type { BrakeCorrection } from "@/features/brake";
import { BrakeZeroDialog, captureProblem, useReadingCapture } from "@/features/calibration";
import { measuredPreload, type PreloadMeasure } from "@/features/mechanism";
import { useLiveTelemetry, useTelemetry } from "@/features/telemetry";

export interface PreloadDialogProps {
  open: boolean;
  onClose: () => void;
  correction: BrakeCorrection | null;
  lowest: number;
  highest: number | null;
  onUse: (preloadN: number) => void;
}

export function PreloadDialog({ open, onClose, correction, lowest, highest, onUse }: PreloadDialogProps) {
  const t = useTelemetry();
  const { rawValues } = useLiveTelemetry();
  const { capture, capturing } = useReadingCapture(rawValues.ch2, rawValues);
  const [result, setResult] = useState<PreloadMeasure | null>(null);
  const [zeroOpen, setZeroOpen] = useState(false);

  const measure = async () => {
    setResult(null);
    const summary = await capture();
    const problem = captureProblem(summary);
    if (problem) {
      setResult({ kind: "problem", text: problem });
      return;
    }
    if (correction) setResult(measuredPreload(correction, summary.average, t.brakeZeroRaw, lowest, highest));
  };

  let content;
  let actions = null;
  if (t.connectionStatus !== "connected") content = <p>Connect your pedal to measure its preload.</p>;
  else if (!t.brakeZeroMeasured) {
    content = (
      <p className="rounded-md border border-amber-500/40 bg-amber-500/10 p-2">
        Your brake sensor has no zero point yet, so its reading would be wrong. Measure the zero point first, with the spring assembly
        removed; then come back here.
      </p>
    );
    actions = <Button onClick={() => setZeroOpen(true)}>Measure zero point</Button>;
  } else if (!correction) content = <p>Waiting for the foot force calibration of this setup…</p>;
  else if (result?.kind === "result") {
    content = (
      <div className="flex flex-col gap-2" data-testid="preload-result">
        <p>Measured preload</p>
        <p className="text-2xl font-semibold">{result.preloadN.toFixed(1)} N</p>
        <p>The sensor reads {result.sensorKg.toFixed(2)} kg at rest.</p>
        {result.range === "aboveMax" && (
          <p className="text-destructive">
            That is more than the {highest} N the preload can be set to. Check that the zero point was measured with the spring assembly
            removed.
          </p>
        )}
        {result.range === "belowMin" && (
          <p>
            That is less than the {lowest.toFixed(1)} N this leverage and tie-rod allow, even allowing for build tolerances, so it will be set
            to {lowest.toFixed(1)} N. Check that they match your pedal.
          </p>
        )}
        <p className="text-xs text-muted-foreground">It is worked out with the leverage and tie-rod set on this page, so set those first.</p>
      </div>
    );
    actions = (
      <>
        <Button variant="outline" onClick={() => void measure()}>
          Measure again
        </Button>
        <Button
          disabled={result.range === "aboveMax"}
          onClick={() => {
            onUse(result.preloadN);
            onClose();
          }}
        >
          Use it
        </Button>
      </>
    );
  } else {
    content = (
      <div className="flex flex-col gap-2">
        <p>
          <b>Action Required:</b> Fully release the brake pedal. Don&apos;t touch it.
        </p>
        {result?.kind === "problem" && <p className="text-destructive">{result.text}</p>}
      </div>
    );
    actions = (
      <Button disabled={capturing} onClick={() => void measure()}>
        {capturing ? "Measuring…" : result?.kind === "problem" ? "Try again" : "Measure"}
      </Button>
    );
  }

  return (
    <>
      <Dialog open={open} onOpenChange={(next) => !next && onClose()}>
        <DialogContent data-testid="preload-dialog" className="sm:max-w-md">
          <DialogHeader>
            <DialogTitle className="font-russo">Measure Spring Preload</DialogTitle>
            <DialogDescription>Measures how hard the springs press on the brake sensor at rest, and sets the spring preload to match.</DialogDescription>
          </DialogHeader>
          <div className="text-sm">{content}</div>
          <DialogFooter>
            <Button variant="outline" onClick={onClose}>
              Cancel
            </Button>
            {actions}
          </DialogFooter>
        </DialogContent>
      </Dialog>
      {zeroOpen && <BrakeZeroDialog open onClose={() => setZeroOpen(false)} />}
    </>
  );
}
