import type { BrakeLinearization } from "@/features/brake";
import type { FirmwareInfo } from "@/features/pedal";

export interface FakeInputResponse {
  preset: number;
  filterOrder: number;
  filterFs: number;
  average: number[];
}

export interface FakeReadingReference {
  offsets: number[];
  state: number;
}

export interface FakePedalOptions {
  plugged?: boolean;
  /** As read_device_uid answers it: upper-case hex pairs joined by ":". */
  uid?: string;
  /** null: a pedal without a firmware-info report. */
  firmware?: FirmwareInfo | null;
  activeSlot?: number;
  /** The active curve slot (0: the built-in linear curve); activeSlot unless given. */
  activeCurve?: number;
  brakeZero?: number;
  brakeLinearization?: BrakeLinearization;
  inputResponse?: FakeInputResponse;
  /** null: a pedal whose diagnostics layout has no reading reference. */
  readingReference?: FakeReadingReference | null;
  /** What the pedal reports after flash_firmware (a list: one per flash, the last repeats); the firmware it had when not given. */
  firmwareAfterFlash?: FirmwareInfo | null | (FirmwareInfo | null)[];
}

export interface FakePedalState {
  plugged: boolean;
  connected: boolean;
  uid: string;
  firmware: FirmwareInfo | null;
  activeCalibration: number;
  activeCurve: number;
  calibrations: Record<string, number>[];
  curves: { accelerator: number[]; brake: number[]; clutch: number[] }[];
  names: string[];
  brakeZero: number;
  brakeLinearization: BrakeLinearization;
  inputResponse: FakeInputResponse;
  readingReference: FakeReadingReference | null;
  live: { raw: { ch1: number; ch2: number; ch3: number }; gamepad: { axis_1: number; axis_2: number; axis_3: number } };
}

export interface FakePedal {
  state: FakePedalState;
  has(cmd: string): boolean;
  /** Answers like the back end: returns the result or throws the error text. */
  handle(cmd: string, args?: Record<string, unknown>): unknown;
  unplug(): void;
  plug(): void;
}

export function createFakePedal(options?: FakePedalOptions): FakePedal;
