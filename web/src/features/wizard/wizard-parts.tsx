/** The pieces the wizard and its steps are drawn with. */
import { XIcon } from "lucide-react";
import type { ReactNode } from "react";
import { createPortal } from "react-dom";
import { Button } from "@/components/ui/button";
import { travelPercent } from "@/features/wizard/wizard-logic";

export function Bold({ children }: { children: ReactNode }) {
  return <strong className="font-semibold text-foreground">{children}</strong>;
}

export function Footer({ children }: { children: ReactNode }) {
  return <div className="flex flex-wrap justify-end gap-2">{children}</div>;
}

export function Note({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div role="note" className="rounded-md border border-amber-500/50 p-3 text-sm">
      <p className="font-semibold text-amber-600 dark:text-amber-400">{title}</p>
      <p>{children}</p>
    </div>
  );
}

/** A measuring step: its title, what to do, why the last measurement was refused, and its controls. */
export function Measure({ title, text, problem, children }: { title: string; text: ReactNode; problem?: string | null; children: ReactNode }) {
  return (
    <>
      <h3 className="font-russo text-lg">{title}</h3>
      <p className="text-sm text-muted-foreground">{text}</p>
      {problem && (
        <p role="alert" className="text-sm text-destructive">
          {problem}
        </p>
      )}
      {children}
    </>
  );
}

export function TravelBar({ live, base, peak }: { live: number; base: number; peak: number }) {
  const percent = travelPercent(live, base, peak);
  return (
    <div className="flex flex-col gap-1" data-testid="travel-bar">
      <div className="flex justify-between text-xs text-muted-foreground">
        <span>Live Travel vs Peak</span>
        <span data-testid="travel-percent">{percent.toFixed(0)}%</span>
      </div>
      <div className="relative h-4 overflow-hidden rounded-full bg-muted">
        <div className="h-full bg-primary" style={{ width: `${percent}%` }} />
        <div className="absolute top-0 h-full w-0.5 bg-foreground" style={{ left: `calc(${percent}% - 1px)` }} />
      </div>
    </div>
  );
}

const TILE_TONES = {
  ok: { border: "border-primary/50", text: "text-primary" },
  missing: { border: "border-destructive/50", text: "text-destructive" },
  waiting: { border: "border-border", text: "text-muted-foreground" },
} as const;

export function Tile({ name, state, tone }: { name: string; state: string; tone: keyof typeof TILE_TONES }) {
  const { border, text } = TILE_TONES[tone];
  return (
    <div className={`flex flex-col items-center gap-1 rounded-lg border p-3 ${border}`}>
      <span className="font-russo text-sm">{name}</span>
      <span className={`text-xs font-semibold ${text}`} data-testid={`tile-${name.toLowerCase()}`}>
        {state}
      </span>
    </div>
  );
}

/** The modal over the whole window: progress, title and the close button that works at every step. */
export function WizardFrame({ progress, onClose, children }: { progress: number; onClose: () => void; children: ReactNode }) {
  // On the document itself, outside the view's scrolling content, which must not scroll behind it.
  return createPortal(
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 p-4" data-testid="calibration-wizard">
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="wizard-title"
        className="relative flex max-h-full w-full max-w-2xl flex-col gap-4 overflow-y-auto rounded-xl border bg-background p-6 shadow-xl"
      >
        <div className="h-1.5 w-full overflow-hidden rounded-full bg-muted">
          <div className="h-full bg-primary" style={{ width: `${progress * 100}%` }} />
        </div>
        <div className="flex items-center justify-between">
          <h2 id="wizard-title" className="font-russo text-xl">
            Initial Calibration Wizard
          </h2>
          <Button variant="ghost" size="icon" aria-label="Close" onClick={onClose}>
            <XIcon />
          </Button>
        </div>
        {children}
      </div>
    </div>,
    document.body,
  );
}
