/** The progress of a firmware run: its steps with their marks, the note, the result and the log. */
import { CheckCircle2Icon, CircleIcon, Loader2Icon, XCircleIcon } from "lucide-react";
import { useState } from "react";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { describeFirmware } from "@/features/firmware/catalogue";
import { failureAdvice, stepLabel, stepsFor, type FlashRun, type FlashStep } from "@/features/firmware/flash-run";
import { cn } from "@/lib/utils";

type Mark = "done" | "running" | "failed" | "waiting";

function markOf(run: FlashRun, step: FlashStep, steps: FlashStep[]): Mark {
  if (run.result?.ok) return "done";
  const current = steps.indexOf(run.step);
  const index = steps.indexOf(step);
  if (index < current) return "done";
  if (index > current) return "waiting";
  return run.result ? "failed" : "running";
}

function percentOf(run: FlashRun, step: FlashStep): number | null {
  if (step === "download") return run.downloadPercent;
  if (step === "write") return run.writePercent;
  return null;
}

const MARK_ICONS = {
  done: <CheckCircle2Icon className="size-4 text-emerald-600 dark:text-emerald-400" />,
  running: <Loader2Icon className="size-4 animate-spin text-primary" />,
  failed: <XCircleIcon className="size-4 text-destructive" />,
  waiting: <CircleIcon className="size-4 text-muted-foreground" />,
} as const;

export function FlashProgressDialog({
  run,
  running,
  onTryAgain,
  onClose,
}: {
  run: FlashRun;
  running: boolean;
  onTryAgain: () => void;
  onClose: () => void;
}) {
  const [showLog, setShowLog] = useState(false);
  const steps = stepsFor(run.os);
  const result = run.result;
  const busy = running || result === null;
  const title = busy
    ? `Updating the pedal to ${run.target.version}`
    : result.ok
      ? "Firmware updated"
      : "The update failed";

  return (
    // While a run is under way nothing closes the dialog: no button, no Escape, no click outside.
    <Dialog open onOpenChange={(open) => !open && !busy && onClose()}>
      <DialogContent
        data-testid="flash-progress"
        data-state-run={busy ? "running" : result.ok ? "ok" : "failed"}
        showCloseButton={false}
        onEscapeKeyDown={(event) => busy && event.preventDefault()}
        onPointerDownOutside={(event) => busy && event.preventDefault()}
        onInteractOutside={(event) => busy && event.preventDefault()}
        className="sm:max-w-xl"
      >
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <DialogDescription className={cn(busy && "sr-only")}>
            {result?.ok ? `The pedal runs firmware ${describeFirmware(result.firmware)}.` : busy ? "The update is under way." : ""}
          </DialogDescription>
        </DialogHeader>
        <ol className="flex flex-col gap-2 text-sm">
          {steps.map((step) => {
            const mark = busy || !result.ok ? markOf(run, step, steps) : "done";
            const percent = percentOf(run, step);
            const showPercent = percent !== null && (mark === "running" || mark === "failed");
            return (
              <li key={step} data-step={step} data-mark={mark} className="flex flex-col gap-1">
                <div className="flex items-center gap-2">
                  {MARK_ICONS[mark]}
                  <span className={cn(mark === "waiting" && "text-muted-foreground")}>{stepLabel(step, run.os)}</span>
                  {showPercent && <span className="ml-auto tabular-nums">{percent} %</span>}
                </div>
                {showPercent && mark === "running" && (
                  <div className="ml-6 h-1.5 overflow-hidden rounded bg-muted">
                    <div className="h-full bg-primary" style={{ width: `${percent}%` }} />
                  </div>
                )}
              </li>
            );
          })}
        </ol>
        {busy && (
          <div className="flex flex-col gap-1 text-sm">
            {run.note && <p data-testid="flash-note">{run.note}</p>}
            <p className="font-semibold">Keep the pedal plugged in.</p>
          </div>
        )}
        {result && !result.ok && !busy && (
          <div data-testid="flash-failure" className="flex flex-col gap-1 text-sm">
            <p className="text-destructive">{result.message}</p>
            {failureAdvice(result.failure, run.os).map((line) => (
              <p key={line}>{line}</p>
            ))}
          </div>
        )}
        <div className="flex flex-col gap-2">
          <Button variant="ghost" size="sm" className="self-start" onClick={() => setShowLog((on) => !on)}>
            Details
          </Button>
          {showLog && (
            <pre data-testid="flash-log" className="max-h-48 overflow-auto rounded-md bg-muted p-2 text-xs whitespace-pre-wrap">
              {run.log.join("\n")}
            </pre>
          )}
        </div>
        {!busy && (
          <DialogFooter>
            {!result.ok && (
              <Button variant="outline" onClick={onTryAgain}>
                Try again
              </Button>
            )}
            <Button onClick={onClose}>Close</Button>
          </DialogFooter>
        )}
      </DialogContent>
    </Dialog>
  );
}
