import type { BrakeLinearization } from "@/features/brake";
import type {
  ApplyStatus,
  CalibrationConfig,
  Compatibility,
  ConnectionStatus,
  CurveSet,
  GamepadValues,
  PedalFirmware,
  RawValues,
} from "@/features/pedal";

/** What the page knows about the connected pedal, apart from the live readings. */
export interface TelemetryState {
  connectionStatus: ConnectionStatus;
  /** The edited calibration of the loaded profile; null while none is loaded or incompatible. */
  config: CalibrationConfig | null;
  curves: CurveSet;
  savedConfig: CalibrationConfig | null;
  savedCurves: CurveSet;
  activeHardwareSlot: number;
  loadedSlot: number;
  presetNames: Record<number, string>;
  status: ApplyStatus;
  lastError: string | null;
  applyProblem: string | null;
  presetProblem: string | null;
  firmware: PedalFirmware | null;
  pedalUid: string | null;
  appVersion: string | null;
  brakeZeroRaw: number;
  brakeZeroMeasured: boolean;
  brakeLinearization: BrakeLinearization | null;
  // Derived from the fields above.
  isDirty: boolean;
  compatibility: Compatibility | null;
  brakeLinearizationActive: boolean;
}

export interface LiveState {
  rawValues: RawValues;
  /** True from the first published reading on. */
  rawReceived: boolean;
  gamepadValues: GamepadValues;
}
