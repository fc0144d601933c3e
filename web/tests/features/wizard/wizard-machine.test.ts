import { describe, expect, it } from "vitest";
import { summarizeCapture } from "@/features/calibration";
import {
  followedChannel,
  initialWizardState,
  nextWizardState,
  WIZARD_STEPS,
  wizardProgress,
  type WizardEvent,
  type WizardReadings,
  type WizardState,
  type WizardStep,
} from "@/features/wizard";

/** A capture of `count` readings alternating between `low` and `high`. */
const capture = (low: number, high: number, count = 20) => summarizeCapture(Array.from({ length: count }, (_, i) => (i % 2 ? high : low)));
const steady = (value: number) => capture(value, value);
const live = (ch1: number, ch2: number, ch3: number): WizardReadings => ({ ch1, ch2, ch3 });
const allValid = { ch1: true, ch2: true, ch3: true };
const allPresent = allValid;
const LOADED = { slot: 2, name: "Profile 2" };

const run = (state: WizardState, ...events: WizardEvent[]) => events.reduce(nextWizardState, state);

// The rest readings: clutch 500,000, brake 8,801,000 give or take 1,000, throttle 1,000,000.
const REST = { ch1: steady(500_000), ch2: capture(8_800_000, 8_802_000), ch3: steady(1_000_000) };
const atRest = live(500_000, 8_801_000, 1_000_000);

/** The state at a step, reached the way a user gets there with every pedal plugged in. */
function at(step: WizardStep): WizardState {
  const order: WizardEvent[] = [
    { type: "start", present: allPresent },
    { type: "restMeasured", captures: REST },
    { type: "slackMeasured", capture: capture(8_990_000, 9_010_000), live: atRest },
    { type: "confirmThrottle", live: live(500_000, 9_003_000, 1_000_000) },
    { type: "confirmBrake", live: atRest, clutchPresent: true, loaded: LOADED },
    { type: "confirmClutch", loaded: LOADED },
    { type: "saveStarted" },
  ];
  let state = initialWizardState(LOADED.slot);
  for (const event of order) {
    if (state.step === step) break;
    state = nextWizardState(state, event);
  }
  expect(state.step).toBe(step);
  return state;
}

describe("the wizard's steps", () => {
  it("walks every pedal from the welcome to the save, with the measured calibration", () => {
    let s = initialWizardState(LOADED.slot);
    expect(s).toMatchObject({ step: "welcome", deadzones: true, slot: 2, result: {} });

    s = run(s, { type: "start", present: allPresent }, { type: "measureStarted" });
    expect(s).toMatchObject({ step: "releaseAll", measuring: true });

    s = run(s, { type: "restMeasured", captures: REST });
    // The brake's base sits three deviations (1,000 each) above its resting average.
    expect(s).toMatchObject({ step: "brakeSlack", measuring: false, base: { ch1: 500_000, ch2: 8_804_000, ch3: 1_000_000 }, brakeSd: 1000 });

    // The foot on the brake may move the reading by more than 1 kg here.
    s = run(s, { type: "measureStarted" }, { type: "slackMeasured", capture: capture(8_990_000, 9_010_000), live: atRest });
    expect(s).toMatchObject({ step: "throttleLimit", problem: null, base: { ch2: 9_003_000 }, peak: { ch3: 1_200_000 } });

    s = run(
      s,
      { type: "reading", live: live(500_000, 9_003_000, 3_000_000), valid: allValid },
      { type: "reading", live: live(500_000, 9_003_000, 16_700_000), valid: { ...allValid, ch3: false } },
      { type: "reading", live: live(500_000, 9_003_000, 2_000_000), valid: allValid },
    );
    expect(s.peak.ch3).toBe(3_000_000);

    s = run(s, { type: "confirmThrottle", live: live(500_000, 9_003_000, 1_000_000) });
    expect(s).toMatchObject({ step: "brakeForceLimit", result: { ch3_offset: 1_050_000, ch3_scale: 1_900_000 }, peak: { ch2: 9_203_000 } });

    s = run(s, { type: "reading", live: live(500_000, 9_800_000, 1_000_000), valid: allValid });
    s = run(s, { type: "confirmBrake", live: atRest, clutchPresent: true, loaded: LOADED });
    expect(s).toMatchObject({ step: "clutchLimit", result: { ch2_offset: 9_003_000, ch2_scale: 797_000 }, peak: { ch1: 700_000 } });

    s = run(s, { type: "reading", live: live(2_500_000, 8_801_000, 1_000_000), valid: allValid }, { type: "confirmClutch", loaded: LOADED });
    expect(s).toMatchObject({ step: "saveProfile", slot: 2, name: "Profile 2" });
    expect(s.result).toEqual({
      ch1_offset: 550_000,
      ch1_scale: 1_900_000,
      ch2_offset: 9_003_000,
      ch2_scale: 797_000,
      ch3_offset: 1_050_000,
      ch3_scale: 1_900_000,
    });

    s = run(s, { type: "chooseSlot", choice: { slot: 3, name: "Profile 3" } }, { type: "editName", text: "Rally Stage Night" });
    expect(s).toMatchObject({ slot: 3, name: "Rally Stage Nig" });

    s = run(s, { type: "saveStarted" });
    expect(s).toMatchObject({ step: "saving", outcome: null });
    s = run(s, { type: "saveEnded", outcome: { kept: false, renameFailed: false } });
    expect(s.outcome).toEqual({ kept: false, renameFailed: false });
    // Try Again saves the same profile once more.
    s = run(s, { type: "saveStarted" });
    expect(s).toMatchObject({ step: "saving", outcome: null, slot: 3, name: "Rally Stage Nig" });
  });

  it("does without a clutch that isn't plugged in, and keeps no clutch result when it is skipped", () => {
    let s = run(at("releaseAll"), { type: "restMeasured", captures: { ...REST, ch1: null } });
    expect(s.base.ch1).toBe(0);
    s = run(
      s,
      { type: "slackMeasured", capture: steady(9_000_000), live: atRest },
      { type: "confirmThrottle", live: atRest },
      { type: "confirmBrake", live: atRest, clutchPresent: false, loaded: LOADED },
    );
    expect(s.step).toBe("saveProfile");
    expect(Object.keys(s.result).sort()).toEqual(["ch2_offset", "ch2_scale", "ch3_offset", "ch3_scale"]);

    const skipped = run(at("clutchLimit"), { type: "skipClutch", loaded: LOADED });
    expect(skipped.step).toBe("saveProfile");
    expect(skipped.result).not.toHaveProperty("ch1_offset");
  });

  it("doesn't start without the brake and the throttle", () => {
    const s = initialWizardState(1);
    expect(nextWizardState(s, { type: "start", present: { ch1: true, ch2: false, ch3: true } })).toBe(s);
    expect(nextWizardState(s, { type: "start", present: { ch1: false, ch2: true, ch3: true } }).step).toBe("releaseAll");
  });

  it.each<[string, Partial<typeof REST>, string]>([
    ["a clutch that moved is named first", { ch1: capture(500_000, 520_000), ch2: capture(8_800_000, 8_900_000) }, "Clutch: The reading moved by 1.90 kg"],
    ["a brake that moved", { ch2: capture(8_800_000, 8_900_000) }, "Brake: The reading moved by 9.50 kg"],
    ["a throttle with too few readings", { ch3: capture(1_000_000, 1_000_000, 9) }, "Throttle: The pedal sent too few readings."],
  ])("keeps the rest step when a capture is refused: %s", (_name, change, problem) => {
    const before = run(at("releaseAll"), { type: "measureStarted" });
    const s = nextWizardState(before, { type: "restMeasured", captures: { ...REST, ...change } });
    expect(s).toMatchObject({ step: "releaseAll", measuring: false, base: before.base });
    expect(s.problem?.startsWith(problem)).toBe(true);
    // Measuring again clears the problem.
    expect(nextWizardState(s, { type: "measureStarted" }).problem).toBeNull();
  });

  it("refuses a slack capture with too few readings only", () => {
    const s = nextWizardState(at("brakeSlack"), { type: "slackMeasured", capture: capture(9_000_000, 9_000_000, 3), live: atRest });
    expect(s).toMatchObject({ step: "brakeSlack", problem: "Brake: The pedal sent too few readings. Check that it is connected, then try again." });
  });

  it("turns the deadzones off from the welcome only", () => {
    const s = run(initialWizardState(1), { type: "setDeadzones", on: false });
    expect(s.deadzones).toBe(false);
    const t = run(at("throttleLimit"), { type: "reading", live: live(0, 0, 3_000_000), valid: allValid });
    const withoutZones = nextWizardState({ ...t, deadzones: false }, { type: "confirmThrottle", live: atRest });
    expect(withoutZones.result).toMatchObject({ ch3_offset: 1_000_000, ch3_scale: 2_000_000 });
    expect(nextWizardState(t, { type: "setDeadzones", on: false })).toBe(t);
  });

  it.each<[WizardStep, "ch1" | "ch2" | "ch3"]>([
    ["throttleLimit", "ch3"],
    ["brakeForceLimit", "ch2"],
    ["clutchLimit", "ch1"],
  ])("at %s the peak follows and resets on %s alone", (step, channel) => {
    const s = at(step);
    const pressed = run(s, { type: "reading", live: live(9_999_999, 9_999_999, 9_999_999), valid: allValid });
    expect(pressed.peak).toEqual({ ...s.peak, [channel]: 9_999_999 });
    const reset = run(pressed, { type: "resetPeak", live: live(100, 200, 300) });
    expect(reset.peak).toEqual({ ...s.peak, [channel]: { ch1: 100, ch2: 200, ch3: 300 }[channel] + 200_000 });
    expect(followedChannel(step)).toBe(channel);
  });

  it.each<[WizardStep, WizardEvent]>([
    ["welcome", { type: "restMeasured", captures: REST }],
    ["welcome", { type: "reading", live: live(9_999_999, 9_999_999, 9_999_999), valid: allValid }],
    ["releaseAll", { type: "slackMeasured", capture: steady(9_000_000), live: atRest }],
    ["releaseAll", { type: "resetPeak", live: atRest }],
    ["brakeSlack", { type: "restMeasured", captures: REST }],
    ["throttleLimit", { type: "confirmBrake", live: atRest, clutchPresent: true, loaded: LOADED }],
    ["throttleLimit", { type: "reading", live: live(0, 0, 1_100_000), valid: allValid }],
    ["brakeForceLimit", { type: "skipClutch", loaded: LOADED }],
    ["clutchLimit", { type: "saveStarted" }],
    ["saveProfile", { type: "saveEnded", outcome: { kept: true, renameFailed: false } }],
    ["saving", { type: "chooseSlot", choice: { slot: 5, name: "Profile 5" } }],
    ["saving", { type: "saveStarted" }],
  ])("at %s, an event of another step changes nothing: %j", (step, event) => {
    const s = at(step);
    expect(nextWizardState(s, event)).toBe(s);
  });

  it("fills the progress bar by the step's place, from empty at the welcome to full while saving", () => {
    expect(WIZARD_STEPS.map(wizardProgress)).toEqual([0, 1, 2, 3, 4, 5, 6, 7].map((n) => n / 7));
  });
});
