/**
 * The "Initial Calibration Wizard": measures each pedal's rest position and full travel from the
 * live readings and saves them as one profile's calibration, with a name.
 */
import { XIcon } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { COUNTS_PER_KG, isPedalReading } from "@/features/brake";
import { useBrakeForce } from "@/features/brake-force";
import { captureProblem, TOO_FEW_READINGS_TEXT, useReadingCapture, type CaptureSummary } from "@/features/calibration";
import { cleanProfileName, cutProfileName, profileDisplayName, SLOT_COUNT } from "@/features/pedal";
import { useLiveTelemetry, useTelemetry } from "@/features/telemetry";
import {
  baseFromCapture,
  brakeCalibration,
  canStart,
  CHANNEL_NAMES,
  customNameToWarnAbout,
  followPeak,
  peakStart,
  PresenceTracker,
  SKIP_WIZARD_KEY,
  travelCalibration,
  travelPercent,
  WIZARD_LAST_STEP,
  type WizardCalibration,
  type WizardChannel,
} from "@/features/wizard/wizard-logic";
import { errorText } from "@/lib/errors";
import { pageStorage } from "@/lib/key-store";

type Readings = Record<WizardChannel, number>;
const zero: Readings = { ch1: 0, ch2: 0, ch3: 0 };

interface SaveOutcome {
  kept: boolean;
  renameFailed: boolean;
  problem: string | null;
}

function setSkip(skip: boolean): void {
  try {
    if (skip) pageStorage.setItem(SKIP_WIZARD_KEY, "true");
    else pageStorage.removeItem(SKIP_WIZARD_KEY);
  } catch {
    // A storage that refuses only means the wizard asks again next time.
  }
}

function Bold({ children }: { children: ReactNode }) {
  return <strong className="font-semibold text-foreground">{children}</strong>;
}

function TravelBar({ live, base, peak }: { live: number; base: number; peak: number }) {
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

function Tile({ name, state, ok }: { name: string; state: string; ok: boolean }) {
  return (
    <div className={`flex flex-col items-center gap-1 rounded-lg border p-3 ${ok ? "border-primary/50" : "border-destructive/50"}`}>
      <span className="font-russo text-sm">{name}</span>
      <span className={`text-xs font-semibold ${ok ? "text-primary" : "text-destructive"}`} data-testid={`tile-${name.toLowerCase()}`}>
        {state}
      </span>
    </div>
  );
}

export function CalibrationWizard({ onClose }: { onClose: () => void }) {
  const telemetry = useTelemetry();
  const { rawValues, rawReceived } = useLiveTelemetry();
  const { conversion } = useBrakeForce();
  const connected = telemetry.connectionStatus === "connected";
  const lowCheck = telemetry.hasFeature("lowReadingsDisconnect") && rawReceived;
  const valid: Record<WizardChannel, boolean> = {
    ch1: isPedalReading(rawValues.ch1, lowCheck),
    ch2: isPedalReading(rawValues.ch2, lowCheck),
    ch3: isPedalReading(rawValues.ch3, lowCheck),
  };

  const [tracker] = useState(() => new PresenceTracker(valid, connected));
  const [, setTick] = useState(0);
  const { ch1: valid1, ch2: valid2, ch3: valid3 } = valid;
  useEffect(() => {
    const now = performance.now();
    const changed = tracker.update({ ch1: valid1, ch2: valid2, ch3: valid3 }, connected, now);
    // Shown from the next render: at once when something changed, else when a waiting channel counts.
    const wait = changed ? 0 : tracker.nextChangeIn(now);
    if (wait === null) return;
    const timer = window.setTimeout(() => setTick((n) => n + 1), wait);
    return () => window.clearTimeout(timer);
  }, [tracker, rawValues, connected, valid1, valid2, valid3]);
  const present = tracker.snapshot();

  const clutch = useReadingCapture(rawValues.ch1, rawValues);
  const brake = useReadingCapture(rawValues.ch2, rawValues);
  const throttle = useReadingCapture(rawValues.ch3, rawValues);

  const [step, setStep] = useState(0);
  const [deadzones, setDeadzones] = useState(true);
  const [dontAsk, setDontAsk] = useState(false);
  const [base, setBase] = useState<Readings>(zero);
  const [peak, setPeak] = useState<Readings>(zero);
  const [brakeSd, setBrakeSd] = useState(0);
  const [result, setResult] = useState<WizardCalibration>({});
  const [problem, setProblem] = useState<string | null>(null);
  const [measuring, setMeasuring] = useState(false);
  const [slot, setSlot] = useState(telemetry.loadedSlot);
  const [name, setName] = useState("");
  const [outcome, setOutcome] = useState<SaveOutcome | null>(null);

  // The peak of the pedal being pressed follows its valid readings only: a drop-out reads as
  // the top of the range and would otherwise become the end point.
  const following: WizardChannel | null = step === 3 ? "ch3" : step === 4 ? "ch2" : step === 5 ? "ch1" : null;
  if (following) {
    const next = followPeak(peak[following], rawValues[following], valid[following]);
    if (next !== peak[following]) setPeak({ ...peak, [following]: next });
  }

  // The page behind the wizard does not scroll while it is open.
  useEffect(() => {
    const before = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    return () => {
      document.body.style.overflow = before;
    };
  }, []);

  const resetPeak = (channel: WizardChannel) => setPeak((p) => ({ ...p, [channel]: peakStart(rawValues[channel]) }));
  const displayName = (n: number) => profileDisplayName(n, telemetry.presetNames[n]);
  const goToSave = () => {
    setSlot(telemetry.loadedSlot);
    setName(displayName(telemetry.loadedSlot));
    setStep(6);
  };

  const setBaseMinimums = async () => {
    setProblem(null);
    setMeasuring(true);
    const withClutch = present.ch1;
    const [c, b, t] = await Promise.all([withClutch ? clutch.capture() : Promise.resolve(null), brake.capture(), throttle.capture()]);
    setMeasuring(false);
    const captures: [WizardChannel, CaptureSummary | null][] = [
      ["ch1", c],
      ["ch2", b],
      ["ch3", t],
    ];
    for (const [channel, summary] of captures) {
      const failed = summary && captureProblem(summary);
      if (failed) {
        setProblem(`${CHANNEL_NAMES[channel]}: ${failed}`);
        return;
      }
    }
    const brakeSummary = b as CaptureSummary;
    setBrakeSd(brakeSummary.sd);
    setBase({
      ch1: c ? baseFromCapture(c.average, 0) : 0,
      ch2: baseFromCapture(brakeSummary.average, brakeSummary.sd),
      ch3: baseFromCapture((t as CaptureSummary).average, 0),
    });
    setStep(2);
  };

  const setBrakeDeadzone = async () => {
    setProblem(null);
    setMeasuring(true);
    const summary = await brake.capture();
    setMeasuring(false);
    // Only too few readings fail here: the foot on the pedal may move.
    if (summary.tooFew) {
      setProblem(`${CHANNEL_NAMES.ch2}: ${TOO_FEW_READINGS_TEXT}`);
      return;
    }
    setBase((b) => ({ ...b, ch2: baseFromCapture(summary.average, brakeSd) }));
    resetPeak("ch3");
    setStep(3);
  };

  const save = async () => {
    setStep(7);
    setOutcome(null);
    let renameFailed = false;
    let kept = false;
    try {
      const cleaned = cleanProfileName(name, telemetry.presetNames[slot] ?? "");
      if (cleaned !== null) renameFailed = !(await telemetry.handleRenamePreset(slot, cleaned));
      kept = await telemetry.saveCalibrationToPreset(slot, result);
    } catch (error) {
      console.error("[Wizard] Saving the calibration failed:", errorText(error));
    }
    if (kept) setSkip(true);
    setOutcome({ kept, renameFailed, problem: null });
  };

  const force = (reading: number) =>
    conversion
      ? { value: conversion.footFromRaw(reading), unit: "kgf" }
      : { value: Math.max(0, (reading - telemetry.brakeZeroRaw) / COUNTS_PER_KG), unit: "kg" };

  const failedText = () => {
    if (telemetry.applyProblem) return telemetry.applyProblem;
    const detail = telemetry.lastError ? ` (${telemetry.lastError})` : "";
    return `The save didn't finish${detail}. Check the USB connection and try again.`;
  };

  const confirmDisabled = (channel: WizardChannel) => !present[channel];
  const warnName = customNameToWarnAbout(telemetry.presetNames[slot]);

  const body = (): ReactNode => {
    switch (step) {
      case 0:
        return (
          <>
            <p className="text-sm text-muted-foreground">
              Welcome to Halvorn! Let&apos;s calibrate your pedals to ensure maximum precision. We will guide you through setting your
              deadzones and maximum travel distances.
            </p>
            <div className="grid grid-cols-3 gap-3">
              <Tile name="Clutch" state={present.ch1 ? "DETECTED" : "N/A"} ok={present.ch1} />
              <Tile name="Brake" state={present.ch2 ? "DETECTED" : "MISSING"} ok={present.ch2} />
              <Tile name="Throttle" state={present.ch3 ? "DETECTED" : "MISSING"} ok={present.ch3} />
            </div>
            {!canStart(present) && (
              <div role="alert" className="rounded-md border border-destructive/50 p-3 text-sm">
                <p className="font-semibold text-destructive">Missing Critical Hardware</p>
                <p>Both Brake and Throttle pedals must be connected to begin calibration.</p>
              </div>
            )}
            <label className="flex items-start gap-2 text-sm">
              <Checkbox checked={deadzones} onCheckedChange={(c) => setDeadzones(c === true)} className="mt-0.5" />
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
                  setSkip(c === true);
                }}
              />
              Do not ask me this again
            </label>
            <Footer>
              <Button variant="outline" onClick={onClose}>
                Close Wizard
              </Button>
              <Button disabled={!canStart(present)} onClick={() => setStep(1)}>
                Start Calibration
              </Button>
            </Footer>
          </>
        );
      case 1:
        return (
          <Measure title="Release All Duziro" text="Completely remove your feet from all pedals. Do not touch them." problem={problem}>
            <Footer>
              <Button disabled={measuring} onClick={() => void setBaseMinimums()}>
                {measuring ? "Measuring..." : "Set Base Minimums"}
              </Button>
            </Footer>
          </Measure>
        );
      case 2:
        return (
          <Measure
            title="Remove Brake Slack"
            text="Rest your foot heavily on the brake to take out the slack until the pedal stiffens up. Keep your foot there and press set."
            problem={problem}
          >
            <Footer>
              <Button disabled={measuring} onClick={() => void setBrakeDeadzone()}>
                {measuring ? "Measuring..." : "Set Brake Deadzone"}
              </Button>
            </Footer>
          </Measure>
        );
      case 3:
        return (
          <Measure
            title="Throttle Limit"
            text={
              <>
                Press the <Bold>Throttle</Bold> fully, hold it briefly, then release it. We will automatically capture the peak value.
              </>
            }
          >
            <TravelBar live={rawValues.ch3} base={base.ch3} peak={peak.ch3} />
            <Footer>
              <Button variant="outline" onClick={() => resetPeak("ch3")}>
                Reset Peak
              </Button>
              <Button
                disabled={confirmDisabled("ch3")}
                onClick={() => {
                  const t = travelCalibration(base.ch3, peak.ch3, deadzones);
                  setResult((r) => ({ ...r, ch3_offset: t.offset, ch3_scale: t.scale }));
                  resetPeak("ch2");
                  setStep(4);
                }}
              >
                Confirm Throttle
              </Button>
            </Footer>
          </Measure>
        );
      case 4: {
        const live = force(rawValues.ch2);
        const top = force(peak.ch2);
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
                  <p className="font-mono text-lg" data-testid="peak-captured">{`${top.value.toFixed(1)} ${top.unit}`}</p>
                </div>
              </div>
            </div>
            <Footer>
              <Button variant="outline" onClick={() => resetPeak("ch2")}>
                Reset Peak
              </Button>
              <Button
                disabled={confirmDisabled("ch2")}
                onClick={() => {
                  const b = brakeCalibration(base.ch2, peak.ch2);
                  setResult((r) => ({ ...r, ch2_offset: b.offset, ch2_scale: b.scale }));
                  if (present.ch1) {
                    resetPeak("ch1");
                    setStep(5);
                  } else goToSave();
                }}
              >
                Confirm Brake Force
              </Button>
            </Footer>
          </Measure>
        );
      }
      case 5:
        return (
          <Measure
            title="Clutch Limit"
            text={
              <>
                Press the <Bold>Clutch</Bold> fully, hold briefly, then release.
              </>
            }
          >
            <TravelBar live={rawValues.ch1} base={base.ch1} peak={peak.ch1} />
            <Footer>
              <Button variant="outline" onClick={() => resetPeak("ch1")}>
                Reset Peak
              </Button>
              <Button variant="outline" onClick={goToSave}>
                Skip Clutch
              </Button>
              <Button
                disabled={confirmDisabled("ch1")}
                onClick={() => {
                  const c = travelCalibration(base.ch1, peak.ch1, deadzones);
                  setResult((r) => ({ ...r, ch1_offset: c.offset, ch1_scale: c.scale }));
                  goToSave();
                }}
              >
                Confirm Clutch
              </Button>
            </Footer>
          </Measure>
        );
      case 6:
        return (
          <>
            <h3 className="font-russo text-lg">Save Profile</h3>
            <p className="text-sm text-muted-foreground">Select a profile slot to store these settings, and give it a custom name.</p>
            <div className="grid grid-cols-5 gap-2" role="group" aria-label="Profile slot">
              {Array.from({ length: SLOT_COUNT }, (_, i) => i + 1).map((n) => (
                <Button
                  key={n}
                  variant={n === slot ? "default" : "outline"}
                  aria-pressed={n === slot}
                  onClick={() => {
                    setSlot(n);
                    setName(displayName(n));
                  }}
                >
                  {`P${n}`}
                </Button>
              ))}
            </div>
            <label className="flex flex-col gap-1 text-sm">
              Profile Name
              <input
                className="h-9 rounded-md border border-input bg-transparent px-3 text-sm shadow-xs outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50"
                value={name}
                placeholder="e.g., F1 2026, Rally, GT3..."
                onChange={(e) => setName(cutProfileName(e.target.value))}
              />
            </label>
            {warnName && (
              <Note title="Overwrite Warning">
                {`You are about to overwrite your custom profile "${warnName}". Select a different profile if you want to keep it.`}
              </Note>
            )}
            {telemetry.isDirty && (
              <Note title="Unapplied Changes">
                {`Saving discards your unapplied changes to P${telemetry.loadedSlot} on the dashboard. Only the calibration measured here is saved, with the curves P${slot} already has.`}
              </Note>
            )}
            <Footer>
              <Button onClick={() => void save()}>Save Configuration</Button>
            </Footer>
          </>
        );
      default:
        if (!outcome) return <h3 className="font-russo text-lg">Saving to NVRAM...</h3>;
        if (!outcome.kept) {
          return (
            <>
              <h3 className="font-russo text-lg text-destructive">Not Saved</h3>
              <p className="text-sm" role="alert">
                {failedText()}
              </p>
              <p className="text-sm text-muted-foreground">Close discards what the wizard measured.</p>
              <Footer>
                <Button variant="outline" onClick={onClose}>
                  Close
                </Button>
                <Button onClick={() => void save()}>Try Again</Button>
              </Footer>
            </>
          );
        }
        return (
          <>
            <h3 className="font-russo text-lg">Calibration Complete</h3>
            <p className="text-sm text-muted-foreground">
              Your pedals are ready. You can fine-tune these values at any time from the dashboard.
            </p>
            {outcome.renameFailed && (
              <p className="text-sm text-amber-600 dark:text-amber-400">
                The pedal didn&apos;t take the name: rename the profile on the dashboard.
              </p>
            )}
            <Footer>
              <Button onClick={onClose}>Enter Dashboard</Button>
            </Footer>
          </>
        );
    }
  };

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
          <div className="h-full bg-primary" style={{ width: `${(step / WIZARD_LAST_STEP) * 100}%` }} />
        </div>
        <div className="flex items-center justify-between">
          <h2 id="wizard-title" className="font-russo text-xl">
            Initial Calibration Wizard
          </h2>
          <Button variant="ghost" size="icon" aria-label="Close" onClick={onClose}>
            <XIcon />
          </Button>
        </div>
        {body()}
      </div>
    </div>,
    document.body,
  );
}

function Footer({ children }: { children: ReactNode }) {
  return <div className="flex flex-wrap justify-end gap-2">{children}</div>;
}

function Note({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div role="note" className="rounded-md border border-amber-500/50 p-3 text-sm">
      <p className="font-semibold text-amber-600 dark:text-amber-400">{title}</p>
      <p>{children}</p>
    </div>
  );
}

function Measure({ title, text, problem, children }: { title: string; text: ReactNode; problem?: string | null; children: ReactNode }) {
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
