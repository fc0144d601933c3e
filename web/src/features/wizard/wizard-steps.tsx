/** What the wizard shows at each of its steps; the steps only draw and hand the user's choices up. */
import { useState, type ReactNode } from "react";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { CONNECTING_TEXT, SLOT_COUNT } from "@/features/pedal";
import { canStart, type WizardChannel } from "@/features/wizard/wizard-logic";
import type { SaveOutcome } from "@/features/wizard/wizard-machine";
import { Bold, Footer, Measure, Note, Tile, TravelBar } from "@/features/wizard/wizard-parts";

export function WelcomeStep(props: {
  present: Record<WizardChannel, boolean>;
  /** While the pedal is being linked the channels are neither detected nor missing. */
  establishing: boolean;
  deadzones: boolean;
  onDeadzones: (on: boolean) => void;
  /** Stores at once whether the wizard opens by itself. */
  onDontAsk: (on: boolean) => void;
  onClose: () => void;
  onStart: () => void;
}) {
  const { present, establishing } = props;
  const [dontAsk, setDontAsk] = useState(false);
  const tile = (name: string, channel: WizardChannel, absent: string) => (
    <Tile name={name} state={establishing ? CONNECTING_TEXT : present[channel] ? "DETECTED" : absent} tone={establishing ? "waiting" : present[channel] ? "ok" : "missing"} />
  );
  const ready = !establishing && canStart(present);
  return (
    <>
      <p className="text-sm text-muted-foreground">
        Welcome to Halvorn! Let&apos;s calibrate your pedals to ensure maximum precision. We will guide you through setting your
        deadzones and maximum travel distances.
      </p>
      <div className="grid grid-cols-3 gap-3">
        {tile("Clutch", "ch1", "N/A")}
        {tile("Brake", "ch2", "MISSING")}
        {tile("Throttle", "ch3", "MISSING")}
      </div>
      {!establishing && !canStart(present) && (
        <div role="alert" className="rounded-md border border-destructive/50 p-3 text-sm">
          <p className="font-semibold text-destructive">Missing Critical Hardware</p>
          <p>Both Brake and Throttle pedals must be connected to begin calibration.</p>
        </div>
      )}
      <label className="flex items-start gap-2 text-sm">
        <Checkbox checked={props.deadzones} onCheckedChange={(c) => props.onDeadzones(c === true)} className="mt-0.5" />
        <span>
          <span className="font-semibold">Auto-add 2.5% deadzones (Recommended)</span>
          <span className="block text-muted-foreground">
            Prevents unwanted input at 0% and ensures you can easily hit 100% full throttle/clutch.
          </span>
        </span>
      </label>
      <label className="flex items-center gap-2 text-sm">
        <Checkbox
          checked={dontAsk}
          onCheckedChange={(c) => {
            setDontAsk(c === true);
            props.onDontAsk(c === true);
          }}
        />
        Do not ask me this again
      </label>
      <Footer>
        <Button variant="outline" onClick={props.onClose}>
          Close Wizard
        </Button>
        <Button disabled={!ready} onClick={props.onStart}>
          Start Calibration
        </Button>
      </Footer>
    </>
  );
}

/** A step that measures the pedals at rest, or the brake with the foot on it. */
export function CaptureStep(props: {
  title: string;
  text: string;
  problem: string | null;
  measuring: boolean;
  action: string;
  onMeasure: () => void;
}) {
  return (
    <Measure title={props.title} text={props.text} problem={props.problem}>
      <Footer>
        <Button disabled={props.measuring} onClick={props.onMeasure}>
          {props.measuring ? "Measuring..." : props.action}
        </Button>
      </Footer>
    </Measure>
  );
}

/** The throttle's or the clutch's full travel: the live bar against the peak so far. */
export function TravelLimitStep(props: {
  title: string;
  text: ReactNode;
  live: number;
  base: number;
  peak: number;
  confirm: string;
  confirmDisabled: boolean;
  onReset: () => void;
  onConfirm: () => void;
  /** Offered for the clutch, which the profile can do without. */
  onSkip?: () => void;
}) {
  return (
    <Measure title={props.title} text={props.text}>
      <TravelBar live={props.live} base={props.base} peak={props.peak} />
      <Footer>
        <Button variant="outline" onClick={props.onReset}>
          Reset Peak
        </Button>
        {props.onSkip && (
          <Button variant="outline" onClick={props.onSkip}>
            Skip Clutch
          </Button>
        )}
        <Button disabled={props.confirmDisabled} onClick={props.onConfirm}>
          {props.confirm}
        </Button>
      </Footer>
    </Measure>
  );
}

export interface ShownForce {
  value: number;
  unit: string;
}

export function BrakeForceStep(props: { live: ShownForce; peak: ShownForce; confirmDisabled: boolean; onReset: () => void; onConfirm: () => void }) {
  const { live, peak } = props;
  return (
    <Measure
      title="Brake Force Limit"
      text={
        <>
          Press the <Bold>Brake</Bold> as hard as you desire, hold briefly, then release.
        </>
      }
    >
      <div className="rounded-md border p-3" data-testid="force-measurement">
        <p className="mb-2 font-russo text-sm">Force Measurement</p>
        <div className="grid grid-cols-2 gap-3 text-sm">
          <div>
            <p className="text-muted-foreground">Live Pressure</p>
            <p className="font-mono text-lg" data-testid="live-pressure">{`${live.value.toFixed(1)} ${live.unit}`}</p>
          </div>
          <div>
            <p className="text-muted-foreground">Peak Captured</p>
            <p className="font-mono text-lg" data-testid="peak-captured">{`${peak.value.toFixed(1)} ${peak.unit}`}</p>
          </div>
        </div>
      </div>
      <Footer>
        <Button variant="outline" onClick={props.onReset}>
          Reset Peak
        </Button>
        <Button disabled={props.confirmDisabled} onClick={props.onConfirm}>
          Confirm Brake Force
        </Button>
      </Footer>
    </Measure>
  );
}

export function SaveProfileStep(props: {
  slot: number;
  name: string;
  /** The custom name the chosen slot would lose, in capitals, or null. */
  warnName: string | null;
  /** The dashboard's loaded profile has unapplied edits. */
  dirty: boolean;
  loadedSlot: number;
  onChoose: (slot: number) => void;
  onName: (text: string) => void;
  onSave: () => void;
}) {
  const { slot } = props;
  return (
    <>
      <h3 className="font-russo text-lg">Save Profile</h3>
      <p className="text-sm text-muted-foreground">Select a profile slot to store these settings, and give it a custom name.</p>
      <div className="grid grid-cols-5 gap-2" role="group" aria-label="Profile slot">
        {Array.from({ length: SLOT_COUNT }, (_, i) => i + 1).map((n) => (
          <Button key={n} variant={n === slot ? "default" : "outline"} aria-pressed={n === slot} onClick={() => props.onChoose(n)}>
            {`P${n}`}
          </Button>
        ))}
      </div>
      <label className="flex flex-col gap-1 text-sm">
        Profile Name
        <input
          className="h-9 rounded-md border border-input bg-transparent px-3 text-sm shadow-xs outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50"
          value={props.name}
          placeholder="e.g., F1 2026, Rally, GT3..."
          onChange={(e) => props.onName(e.target.value)}
        />
      </label>
      {props.warnName && (
        <Note title="Overwrite Warning">
          {`You are about to overwrite your custom profile "${props.warnName}". Select a different profile if you want to keep it.`}
        </Note>
      )}
      {props.dirty && (
        <Note title="Unapplied Changes">
          {`Saving discards your unapplied changes to P${props.loadedSlot} on the dashboard. Only the calibration measured here is saved, with the curves P${slot} already has.`}
        </Note>
      )}
      <Footer>
        <Button onClick={props.onSave}>Save Configuration</Button>
      </Footer>
    </>
  );
}

export function SavingStep(props: { outcome: SaveOutcome | null; failedText: () => string; onClose: () => void; onRetry: () => void }) {
  const { outcome } = props;
  if (!outcome) return <h3 className="font-russo text-lg">Saving to NVRAM...</h3>;
  if (!outcome.kept) {
    return (
      <>
        <h3 className="font-russo text-lg text-destructive">Not Saved</h3>
        <p className="text-sm" role="alert">
          {props.failedText()}
        </p>
        <p className="text-sm text-muted-foreground">Close discards what the wizard measured.</p>
        <Footer>
          <Button variant="outline" onClick={props.onClose}>
            Close
          </Button>
          <Button onClick={props.onRetry}>Try Again</Button>
        </Footer>
      </>
    );
  }
  return (
    <>
      <h3 className="font-russo text-lg">Calibration Complete</h3>
      <p className="text-sm text-muted-foreground">Your pedals are ready. You can fine-tune these values at any time from the dashboard.</p>
      {outcome.renameFailed && (
        <p className="text-sm text-amber-600 dark:text-amber-400">The pedal didn&apos;t take the name: rename the profile on the dashboard.</p>
      )}
      <Footer>
        <Button onClick={props.onClose}>Enter Dashboard</Button>
      </Footer>
    </>
  );
}
