/** The pedal's records as the page holds them: calibrations, curves, live readings and the link's state. */
import type { CalibrationConfig, GamepadValues, RawValues } from "@/lib/shell";

/** One calibration slot of the pedal: offset = reading at 0 %, scale = span from 0 % to 100 %. */
export type { CalibrationConfig, GamepadValues, RawValues };

export type ConnectionStatus = "disconnected" | "connecting" | "connected" | "updating";
export type ApplyStatus = "idle" | "saving" | "saved" | "error";

export type ChannelName = "ch1" | "ch2" | "ch3";
export type CalibrationField = "offset" | "scale";

/** Curve 0 is the clutch (ch1), curve 1 the brake (ch2), curve 2 the throttle (ch3). */
export type CurveIndex = 0 | 1 | 2;
export type CurveSet = Record<CurveIndex, number[]>;

/** A profile's values: its calibration and its three curves. */
export interface SlotValues {
  config: CalibrationConfig;
  curves: CurveSet;
}
