/** The pedal's records as the page holds them: calibrations, curves, live readings and the link's state. */

export type ConnectionStatus = "disconnected" | "connecting" | "connected" | "updating";
export type ApplyStatus = "idle" | "saving" | "saved" | "error";

/** One calibration slot of the pedal: offset = reading at 0 %, scale = span from 0 % to 100 %. */
export interface CalibrationConfig {
  report_id: number;
  ch1_offset: number;
  ch2_offset: number;
  ch3_offset: number;
  ch1_scale: number;
  ch2_scale: number;
  ch3_scale: number;
}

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

export interface RawValues {
  ch1: number;
  ch2: number;
  ch3: number;
}

export interface GamepadValues {
  axis_1: number;
  axis_2: number;
  axis_3: number;
}
