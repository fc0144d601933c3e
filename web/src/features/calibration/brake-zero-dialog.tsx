import { CheckCircle2Icon, Loader2Icon } from "lucide-react";
import { useState } from "react";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { captureProblem } from "@/features/calibration/capture";
import { useReadingCapture } from "@/features/calibration/hooks";
import { useLiveTelemetry, useTelemetry } from "@/features/telemetry";
import { errorText } from "@/lib/errors";

const FILTER_READINGS = 20;

type Phase = "idle" | "measuring" | "saving" | "saved";

/** Measures the brake with nothing on the load cell and stores the reading as its zero. */
export function BrakeZeroDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { rawValues } = useLiveTelemetry();
  const { setBrakeZeroRaw, hasFeature } = useTelemetry();
  const reading = rawValues.ch2;
  const { capture } = useReadingCapture(reading, rawValues);
  const [phase, setPhase] = useState<Phase>("idle");
  const [problem, setProblem] = useState<string | null>(null);
  // The last readings, taken once per publication.
  const [recent, setRecent] = useState({ sample: rawValues as unknown, readings: [reading] });
  if (recent.sample !== rawValues) setRecent({ sample: rawValues, readings: [...recent.readings, reading].slice(-FILTER_READINGS) });
  const filtered = Math.round(recent.readings.reduce((a, b) => a + b, 0) / recent.readings.length);

  const measure = async () => {
    setProblem(null);
    setPhase("measuring");
    const summary = await capture();
    const refused = captureProblem(summary);
    if (refused) {
      setProblem(refused);
      setPhase("idle");
      return;
    }
    setPhase("saving");
    try {
      await setBrakeZeroRaw(Math.round(summary.average));
      setPhase("saved");
    } catch (error) {
      console.error("[BrakeZero] Saving the zero point failed:", error);
      setProblem(`Couldn't save the zero point: ${errorText(error)}`);
      setPhase("idle");
    }
  };

  const busy = phase === "measuring" || phase === "saving";
  return (
    <Dialog open={open} onOpenChange={(next) => !next && onClose()}>
      <DialogContent data-testid="brake-zero-dialog" className="sm:max-w-md">
        <DialogHeader>
          <DialogTitle className="font-russo">Brake Zero Calibration</DialogTitle>
          {phase !== "saved" && (
            <DialogDescription>
              To accurately measure braking force in kilograms, we need to know the exact reading of the brake when{" "}
              <strong>zero mechanical load</strong> is applied.
            </DialogDescription>
          )}
        </DialogHeader>
        {phase === "saved" ? (
          <div className="flex flex-col gap-2 text-sm" role="status">
            <p className="flex items-center gap-2 font-russo text-green-600 dark:text-green-400">
              <CheckCircle2Icon className="size-4" /> Zero Point Saved
            </p>
            <p>
              {hasFeature("brakeZeroOnPedal")
                ? "The zero point is stored on your pedal, so it stays with the pedal on every computer. You may reassemble the brake pedal."
                : "The zero point is stored in this app on this computer, for this pedal. You may reassemble the brake pedal."}
            </p>
          </div>
        ) : (
          <div className="flex flex-col gap-3 text-sm">
            <div className="rounded-md border border-amber-500/40 bg-amber-500/10 p-3">
              <p className="font-russo text-amber-700 dark:text-amber-400">Action Required:</p>
              <p>
                Please completely remove the spring assembly (including the rod) from the brake pedal. Ensure absolutely nothing is
                pressing against the load cell.
              </p>
            </div>
            <div className="flex items-center justify-between rounded-md border bg-muted px-3 py-2">
              <span className="text-muted-foreground">Filtered Load Cell Raw</span>
              <span data-testid="filtered-raw" className="font-mono tabular-nums">
                {filtered}
              </span>
            </div>
            {problem && (
              <p role="alert" className="text-destructive">
                {problem}
              </p>
            )}
          </div>
        )}
        <DialogFooter>
          {phase === "saved" ? (
            <Button onClick={onClose}>Finish</Button>
          ) : (
            <>
              <Button variant="outline" onClick={onClose}>
                Cancel
              </Button>
              <Button disabled={busy} onClick={() => void measure()}>
                {phase === "measuring" ? (
                  <>
                    <Loader2Icon className="animate-spin" /> Measuring…
                  </>
                ) : phase === "saving" ? (
                  "Saving..."
                ) : (
                  "Set 0kg Point"
                )}
              </Button>
            </>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
