/**
 * The telemetry state as two observable snapshots: the slow state (profile, connection, pedal
 * identity) and the live readings, which change many times a second and so are kept apart.
 */
import { DEFAULT_BRAKE_ZERO, isValidTable } from "@/features/brake";
import { checkCompatibility, editsDiffer, hasFeatureAt, linearCurves } from "@/features/pedal";
import type { LiveState, TelemetryState } from "@/features/telemetry/types";

type BaseState = Omit<TelemetryState, "isDirty" | "compatibility" | "brakeLinearizationActive">;

const ZERO_GAMEPAD = { axis_1: 0, axis_2: 0, axis_3: 0 } as const;

export function initialState(): TelemetryState {
  return derive({
    connectionStatus: "disconnected",
    config: null,
    curves: linearCurves(),
    savedConfig: null,
    savedCurves: linearCurves(),
    activeHardwareSlot: 1,
    loadedSlot: 1,
    presetNames: {},
    status: "idle",
    lastError: null,
    applyProblem: null,
    presetProblem: null,
    firmware: null,
    pedalUid: null,
    appVersion: null,
    brakeZeroRaw: DEFAULT_BRAKE_ZERO,
    brakeZeroMeasured: false,
    brakeLinearization: null,
  });
}

export function initialLive(): LiveState {
  return { rawValues: { ch1: 0, ch2: 0, ch3: 0 }, rawReceived: false, gamepadValues: { ...ZERO_GAMEPAD } };
}

function derive(base: BaseState, previous?: TelemetryState): TelemetryState {
  const { firmware, appVersion, brakeLinearization } = base;
  // The same pedal and app keep the same object, so that watchers see a change only when there is one.
  const compatibility =
    previous && previous.firmware === firmware && previous.appVersion === appVersion
      ? previous.compatibility
      : firmware && appVersion !== null
        ? safeCompatibility(firmware, appVersion)
        : null;
  return {
    ...base,
    isDirty: editsDiffer(base.config, base.savedConfig, base.curves, base.savedCurves),
    compatibility,
    brakeLinearizationActive:
      firmware !== null &&
      hasFeatureAt(firmware.version, "brakeLinearization") &&
      base.brakeZeroMeasured &&
      brakeLinearization !== null &&
      brakeLinearization.enabled &&
      isValidTable(brakeLinearization),
  };
}

function safeCompatibility(firmware: NonNullable<BaseState["firmware"]>, appVersion: string) {
  try {
    return checkCompatibility(firmware, appVersion);
  } catch {
    // An application version that does not read cannot be compared: nothing is known.
    return null;
  }
}

export type StateChange = Partial<BaseState> | ((state: TelemetryState) => Partial<BaseState>);

export class TelemetryStore {
  #state: TelemetryState = initialState();
  #live: LiveState = initialLive();
  readonly #listeners = new Set<() => void>();
  readonly #liveListeners = new Set<() => void>();
  /** Called with the state before and after every change. */
  onChange: ((before: TelemetryState, after: TelemetryState) => void) | null = null;

  get state(): TelemetryState {
    return this.#state;
  }

  get live(): LiveState {
    return this.#live;
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  readonly subscribeLive = (listener: () => void): (() => void) => {
    this.#liveListeners.add(listener);
    return () => this.#liveListeners.delete(listener);
  };

  readonly getState = (): TelemetryState => this.#state;
  readonly getLive = (): LiveState => this.#live;

  set(change: StateChange): void {
    const before = this.#state;
    const patch = typeof change === "function" ? change(before) : change;
    const merged: BaseState = { ...before, ...patch };
    // A saved apply is only news while the pedal it went to is there.
    if (merged.connectionStatus !== "connected" && merged.status === "saved") merged.status = "idle";
    const after = derive(merged, before);
    this.#state = after;
    if (after.connectionStatus !== "connected" && before.connectionStatus !== after.connectionStatus) {
      this.#zeroGamepad();
    }
    this.onChange?.(before, after);
    for (const listener of [...this.#listeners]) listener();
  }

  publishLive(live: Omit<LiveState, "gamepadValues"> & Partial<Pick<LiveState, "gamepadValues">>): void {
    const connected = this.#state.connectionStatus === "connected";
    this.#live = {
      rawValues: live.rawValues,
      rawReceived: live.rawReceived,
      gamepadValues: connected && live.gamepadValues ? live.gamepadValues : { ...ZERO_GAMEPAD },
    };
    for (const listener of [...this.#liveListeners]) listener();
  }

  #zeroGamepad(): void {
    const g = this.#live.gamepadValues;
    if (g.axis_1 === 0 && g.axis_2 === 0 && g.axis_3 === 0) return;
    this.#live = { ...this.#live, gamepadValues: { ...ZERO_GAMEPAD } };
    for (const listener of [...this.#liveListeners]) listener();
  }
}
