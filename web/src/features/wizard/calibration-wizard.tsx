/**
 * The "Initial Calibration Wizard": measures each pedal's rest position and full travel from the
 * live readings and saves them as one profile's calibration, with a name. The steps and their
 * order are the step machine's (wizard-machine.ts); this view measures, saves and draws.
 */
import { useEffect, useReducer, type ReactNode } from "react";
import { useBrakeForce } from "@/features/brake-force";
import { useReadingCapture } from "@/features/calibration";
import { cleanProfileName, profileDisplayName } from "@/features/pedal";
import { useLiveTelemetry, useTelemetry } from "@/features/telemetry";
import { useChannelPresence } from "@/features/wizard/use-channel-presence";
import { customNameToWarnAbout, shownForce, SKIP_WIZARD_KEY } from "@/features/wizard/wizard-logic";
import { initialWizardState, nextWizardState, wizardProgress, type WizardEvent } from "@/features/wizard/wizard-machine";
import { Bold, WizardFrame } from "@/features/wizard/wizard-parts";
import { BrakeForceStep, CaptureStep, SaveProfileStep, SavingStep, TravelLimitStep, WelcomeStep } from "@/features/wizard/wizard-steps";
import { errorText } from "@/lib/errors";
import { pageStorage } from "@/lib/key-store";

function setSkip(skip: boolean): void {
  try {
    if (skip) pageStorage.setItem(SKIP_WIZARD_KEY, "true");
    else pageStorage.removeItem(SKIP_WIZARD_KEY);
  } catch {
    // A storage that refuses only means the wizard asks again next time.
  }
}

/** The page behind the wizard does not scroll while it is open. */
function useNoPageScroll(): void {
  useEffect(() => {
    const before = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    return () => {
      document.body.style.overflow = before;
    };
  }, []);
}

export function CalibrationWizard({ onClose }: { onClose: () => void }) {
  const telemetry = useTelemetry();
  const { rawValues, rawReceived } = useLiveTelemetry();
  const { conversion } = useBrakeForce();
  const connected = telemetry.connectionStatus === "connected";
  const { valid, present, linking } = useChannelPresence(rawValues, connected, telemetry.hasFeature("lowReadingsDisconnect") && rawReceived);
  // The pedal is being linked: no channel can be told present or missing yet.
  const establishing = telemetry.connectionStatus === "connecting" || (connected && linking);
  const clutch = useReadingCapture(rawValues.ch1, rawValues);
  const brake = useReadingCapture(rawValues.ch2, rawValues);
  const throttle = useReadingCapture(rawValues.ch3, rawValues);
  const [state, dispatch] = useReducer(nextWizardState, telemetry.loadedSlot, initialWizardState);
  useNoPageScroll();

  // The pressed pedal's peak follows each publication, shown in the same render.
  const reading: WizardEvent = { type: "reading", live: rawValues, valid };
  if (nextWizardState(state, reading) !== state) dispatch(reading);

  const displayName = (n: number) => profileDisplayName(n, telemetry.presetNames[n]);
  const loaded = () => ({ slot: telemetry.loadedSlot, name: displayName(telemetry.loadedSlot) });
  const resetPeak = () => dispatch({ type: "resetPeak", live: rawValues });

  const measureRest = async () => {
    dispatch({ type: "measureStarted" });
    const withClutch = present.ch1;
    const [ch1, ch2, ch3] = await Promise.all([withClutch ? clutch.capture() : Promise.resolve(null), brake.capture(), throttle.capture()]);
    dispatch({ type: "restMeasured", captures: { ch1, ch2, ch3 } });
  };

  const measureSlack = async () => {
    dispatch({ type: "measureStarted" });
    const capture = await brake.capture();
    dispatch({ type: "slackMeasured", capture, live: rawValues });
  };

  const save = async () => {
    dispatch({ type: "saveStarted" });
    const { slot, name, result } = state;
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
    dispatch({ type: "saveEnded", outcome: { kept, renameFailed } });
  };

  const failedText = () => {
    if (telemetry.applyProblem) return telemetry.applyProblem;
    const detail = telemetry.lastError ? ` (${telemetry.lastError})` : "";
    return `The save didn't finish${detail}. Check the USB connection and try again.`;
  };

  const body = (): ReactNode => {
    switch (state.step) {
      case "welcome":
        return (
          <WelcomeStep
            present={present}
            establishing={establishing}
            deadzones={state.deadzones}
            onDeadzones={(on) => dispatch({ type: "setDeadzones", on })}
            onDontAsk={setSkip}
            onClose={onClose}
            onStart={() => dispatch({ type: "start", present })}
          />
        );
      case "releaseAll":
        return (
          <CaptureStep
            title="Release All Duziro"
            text="Completely remove your feet from all pedals. Do not touch them."
            problem={state.problem}
            measuring={state.measuring}
            action="Set Base Minimums"
            onMeasure={() => void measureRest()}
          />
        );
      case "brakeSlack":
        return (
          <CaptureStep
            title="Remove Brake Slack"
            text="Rest your foot heavily on the brake to take out the slack until the pedal stiffens up. Keep your foot there and press set."
            problem={state.problem}
            measuring={state.measuring}
            action="Set Brake Deadzone"
            onMeasure={() => void measureSlack()}
          />
        );
      case "throttleLimit":
        return (
          <TravelLimitStep
            title="Throttle Limit"
            text={
              <>
                Press the <Bold>Throttle</Bold> fully, hold it briefly, then release it. We will automatically capture the peak value.
              </>
            }
            live={rawValues.ch3}
            base={state.base.ch3}
            peak={state.peak.ch3}
            confirm="Confirm Throttle"
            confirmDisabled={!present.ch3}
            onReset={resetPeak}
            onConfirm={() => dispatch({ type: "confirmThrottle", live: rawValues })}
          />
        );
      case "brakeForceLimit":
        return (
          <BrakeForceStep
            live={shownForce(conversion, telemetry.brakeZeroRaw, rawValues.ch2)}
            peak={shownForce(conversion, telemetry.brakeZeroRaw, state.peak.ch2)}
            confirmDisabled={!present.ch2}
            onReset={resetPeak}
            onConfirm={() => dispatch({ type: "confirmBrake", live: rawValues, clutchPresent: present.ch1, loaded: loaded() })}
          />
        );
      case "clutchLimit":
        return (
          <TravelLimitStep
            title="Clutch Limit"
            text={
              <>
                Press the <Bold>Clutch</Bold> fully, hold briefly, then release.
              </>
            }
            live={rawValues.ch1}
            base={state.base.ch1}
            peak={state.peak.ch1}
            confirm="Confirm Clutch"
            confirmDisabled={!present.ch1}
            onReset={resetPeak}
            onConfirm={() => dispatch({ type: "confirmClutch", loaded: loaded() })}
            onSkip={() => dispatch({ type: "skipClutch", loaded: loaded() })}
          />
        );
      case "saveProfile":
        return (
          <SaveProfileStep
            slot={state.slot}
            name={state.name}
            warnName={customNameToWarnAbout(telemetry.presetNames[state.slot])}
            dirty={telemetry.isDirty}
            loadedSlot={telemetry.loadedSlot}
            onChoose={(slot) => dispatch({ type: "chooseSlot", choice: { slot, name: displayName(slot) } })}
            onName={(text) => dispatch({ type: "editName", text })}
            onSave={() => void save()}
          />
        );
      case "saving":
        return <SavingStep outcome={state.outcome} failedText={failedText} onClose={onClose} onRetry={() => void save()} />;
    }
  };

  return (
    <WizardFrame progress={wizardProgress(state.step)} onClose={onClose}>
      {body()}
    </WizardFrame>
  );
}
