/**
 * The first-run calibration wizard's steps and what moves it between them, without React: the view
 * measures and saves, and hands each result here as an event; the next state follows from this
 * state and that event alone.
 */
import { captureProblem, TOO_FEW_READINGS_TEXT, type CaptureSummary } from "@/features/calibration";
import { cutProfileName } from "@/features/pedal";
import {
  baseFromCapture,
  brakeCalibration,
  canStart,
  CHANNEL_NAMES,
  followPeak,
  peakStart,
  travelCalibration,
  type WizardCalibration,
  type WizardChannel,
} from "@/features/wizard/wizard-logic";

/** The steps in the order the progress bar counts them. */
export const WIZARD_STEPS = [
  "welcome",
  "releaseAll",
  "brakeSlack",
  "throttleLimit",
  "brakeForceLimit",
  "clutchLimit",
  "saveProfile",
  "saving",
] as const;
export type WizardStep = (typeof WIZARD_STEPS)[number];

export type WizardReadings = Record<WizardChannel, number>;
const ZERO: WizardReadings = { ch1: 0, ch2: 0, ch3: 0 };

export interface SaveOutcome {
  kept: boolean;
  renameFailed: boolean;
}

export interface WizardState {
  step: WizardStep;
  deadzones: boolean;
  /** The rest reading of each channel; the brake's with its slack taken out. */
  base: WizardReadings;
  /** The highest valid reading of the pedal being pressed, from its head start on. */
  peak: WizardReadings;
  /** The brake's spread at rest, which also sets its base after the slack is taken out. */
  brakeSd: number;
  result: WizardCalibration;
  /** Why the last measurement was refused. */
  problem: string | null;
  measuring: boolean;
  slot: number;
  name: string;
  /** How the last save ended; null while one runs. */
  outcome: SaveOutcome | null;
}

/** The profile the save step starts with: the one loaded on the dashboard, with its shown name. */
export interface SlotChoice {
  slot: number;
  name: string;
}

export type WizardEvent =
  | { type: "setDeadzones"; on: boolean }
  | { type: "start"; present: Record<WizardChannel, boolean> }
  | { type: "measureStarted" }
  /** The rest captures of step "releaseAll"; the clutch's is null when it isn't plugged in. */
  | { type: "restMeasured"; captures: Record<WizardChannel, CaptureSummary | null> }
  | { type: "slackMeasured"; capture: CaptureSummary; live: WizardReadings }
  | { type: "reading"; live: WizardReadings; valid: Record<WizardChannel, boolean> }
  | { type: "resetPeak"; live: WizardReadings }
  | { type: "confirmThrottle"; live: WizardReadings }
  | { type: "confirmBrake"; live: WizardReadings; clutchPresent: boolean; loaded: SlotChoice }
  | { type: "confirmClutch"; loaded: SlotChoice }
  | { type: "skipClutch"; loaded: SlotChoice }
  | { type: "chooseSlot"; choice: SlotChoice }
  /** The name field's text as typed; it is cut to what a profile name may hold. */
  | { type: "editName"; text: string }
  | { type: "saveStarted" }
  | { type: "saveEnded"; outcome: SaveOutcome };

export function initialWizardState(loadedSlot: number): WizardState {
  return {
    step: "welcome",
    deadzones: true,
    base: ZERO,
    peak: ZERO,
    brakeSd: 0,
    result: {},
    problem: null,
    measuring: false,
    slot: loadedSlot,
    name: "",
    outcome: null,
  };
}

/** The progress bar's share of its full width. */
export function wizardProgress(step: WizardStep): number {
  return WIZARD_STEPS.indexOf(step) / (WIZARD_STEPS.length - 1);
}

/** The pedal whose peak the step follows, or null. */
export function followedChannel(step: WizardStep): WizardChannel | null {
  switch (step) {
    case "throttleLimit":
      return "ch3";
    case "brakeForceLimit":
      return "ch2";
    case "clutchLimit":
      return "ch1";
    default:
      return null;
  }
}

const withPeakAt = (state: WizardState, channel: WizardChannel, live: WizardReadings): WizardReadings => ({
  ...state.peak,
  [channel]: peakStart(live[channel]),
});

const toSave = (state: WizardState, loaded: SlotChoice, result: WizardCalibration): WizardState => ({
  ...state,
  result,
  slot: loaded.slot,
  name: loaded.name,
  step: "saveProfile",
});

/**
 * The state after an event. An event that doesn't belong to the current step leaves the state as
 * it is (the same object), so a late answer of an earlier step changes nothing.
 */
export function nextWizardState(state: WizardState, event: WizardEvent): WizardState {
  const { step } = state;
  switch (event.type) {
    case "setDeadzones":
      return step === "welcome" ? { ...state, deadzones: event.on } : state;
    case "start":
      return step === "welcome" && canStart(event.present) ? { ...state, step: "releaseAll" } : state;
    case "measureStarted":
      return step === "releaseAll" || step === "brakeSlack" ? { ...state, problem: null, measuring: true } : state;
    case "restMeasured": {
      if (step !== "releaseAll") return state;
      const { ch1, ch2, ch3 } = event.captures;
      // The first refused capture, in the order clutch, brake, throttle, keeps the step.
      for (const channel of ["ch1", "ch2", "ch3"] as const) {
        const capture = event.captures[channel];
        const problem = capture && captureProblem(capture);
        if (problem) return { ...state, measuring: false, problem: `${CHANNEL_NAMES[channel]}: ${problem}` };
      }
      if (!ch2 || !ch3) return { ...state, measuring: false };
      return {
        ...state,
        measuring: false,
        brakeSd: ch2.sd,
        base: {
          ch1: ch1 ? baseFromCapture(ch1.average, 0) : 0,
          ch2: baseFromCapture(ch2.average, ch2.sd),
          ch3: baseFromCapture(ch3.average, 0),
        },
        step: "brakeSlack",
      };
    }
    case "slackMeasured": {
      if (step !== "brakeSlack") return state;
      // Only too few readings fail here: the foot on the pedal may move.
      if (event.capture.tooFew) return { ...state, measuring: false, problem: `${CHANNEL_NAMES.ch2}: ${TOO_FEW_READINGS_TEXT}` };
      return {
        ...state,
        measuring: false,
        base: { ...state.base, ch2: baseFromCapture(event.capture.average, state.brakeSd) },
        peak: withPeakAt(state, "ch3", event.live),
        step: "throttleLimit",
      };
    }
    case "reading": {
      // A drop-out reads as the top of the range and must not become the end point.
      const channel = followedChannel(step);
      if (!channel) return state;
      const next = followPeak(state.peak[channel], event.live[channel], event.valid[channel]);
      return next === state.peak[channel] ? state : { ...state, peak: { ...state.peak, [channel]: next } };
    }
    case "resetPeak": {
      const channel = followedChannel(step);
      return channel ? { ...state, peak: withPeakAt(state, channel, event.live) } : state;
    }
    case "confirmThrottle": {
      if (step !== "throttleLimit") return state;
      const t = travelCalibration(state.base.ch3, state.peak.ch3, state.deadzones);
      return {
        ...state,
        result: { ...state.result, ch3_offset: t.offset, ch3_scale: t.scale },
        peak: withPeakAt(state, "ch2", event.live),
        step: "brakeForceLimit",
      };
    }
    case "confirmBrake": {
      if (step !== "brakeForceLimit") return state;
      const b = brakeCalibration(state.base.ch2, state.peak.ch2);
      const result = { ...state.result, ch2_offset: b.offset, ch2_scale: b.scale };
      if (!event.clutchPresent) return toSave(state, event.loaded, result);
      return { ...state, result, peak: withPeakAt(state, "ch1", event.live), step: "clutchLimit" };
    }
    case "confirmClutch": {
      if (step !== "clutchLimit") return state;
      const c = travelCalibration(state.base.ch1, state.peak.ch1, state.deadzones);
      return toSave(state, event.loaded, { ...state.result, ch1_offset: c.offset, ch1_scale: c.scale });
    }
    case "skipClutch":
      return step === "clutchLimit" ? toSave(state, event.loaded, state.result) : state;
    case "chooseSlot":
      return step === "saveProfile" ? { ...state, slot: event.choice.slot, name: event.choice.name } : state;
    case "editName":
      return step === "saveProfile" ? { ...state, name: cutProfileName(event.text) } : state;
    case "saveStarted":
      return step === "saveProfile" || (step === "saving" && state.outcome !== null) ? { ...state, step: "saving", outcome: null } : state;
    case "saveEnded":
      return step === "saving" && state.outcome === null ? { ...state, outcome: event.outcome } : state;
  }
}
