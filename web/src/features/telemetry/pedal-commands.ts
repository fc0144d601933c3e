/**
 * The pedal's commands as the page calls them, each named in this one place. `pedalCalls` builds
 * each call as it is sent (its name and arguments); `pedalCommands` sends them through the
 * `invoke` it is given (the page's, or a test's) and checks each answer the page relies on, once
 * for every caller; `pagePedal` calls through the page's own. The diagnostics dump sends the
 * calls unchecked, as it keeps every answer as it came.
 */
import type { CalibrationConfig, CurveSet } from "@/features/pedal";
import {
  invoke as pageInvoke,
  type BrakeLinearization,
  type CommandAnswer,
  type CommandName,
  type GamepadValues,
  type HidDevice,
  type InputResponse,
  type Invoke,
  type InvokeArgs,
  type RawValues,
  type ReadingReference,
} from "@/lib/shell";

export const PEDAL_VID = 0x0483;
export const PEDAL_PID = 0xa575;

/** A command as it is sent: its name and its arguments. */
export interface PedalCall<C extends CommandName = CommandName> {
  readonly cmd: C;
  readonly args: InvokeArgs<C>;
}

const call = <C extends CommandName>(cmd: C, ...args: InvokeArgs<C>): PedalCall<C> => ({ cmd, args });

/** Sends a call through `invoke` and hands its answer on as it came. */
export function sendCall<C extends CommandName>(invoke: Invoke, { cmd, args }: PedalCall<C>): Promise<CommandAnswer<C>> {
  return invoke(cmd, ...args);
}

/** Each of `pedalCommands`' functions as its call, unchecked. */
export const pedalCalls = {
  findPedal: () => call("scan_for_devices"),
  connect: () => call("connect_device", { vid: PEDAL_VID, pid: PEDAL_PID }),
  readLiveValues: () => call("read_live_values"),
  readDeviceUid: () => call("read_device_uid"),
  readFirmwareInfo: () => call("read_firmware_info"),
  readReadingReference: () => call("read_reading_reference"),
  readCalibration: (slot: number) => call("read_calibration", { slot }),
  writeCalibration: (slot: number, config: CalibrationConfig) => call("write_calibration", { slot, config }),
  readActiveCalibration: () => call("read_active_calibration"),
  setActiveCalibration: (slot: number) => call("set_active_calibration", { slotId: slot }),
  readPresetName: (slot: number) => call("read_preset_name", { slotId: slot }),
  writePresetName: (slot: number, name: string) => call("write_preset_name", { slotId: slot, name }),
  readCurves: (slot: number) => call("read_curve", { slot }),
  writeCurves: (slot: number, curves: CurveSet) =>
    call("write_curve", { slot, accelerator: curves[0], brake: curves[1], clutch: curves[2] }),
  readActiveCurve: () => call("read_active_curve"),
  /** Slot 0 selects the built-in linear curve. */
  setActivePreset: (slot: number) => call("set_active_preset", { slotId: slot }),
  readBrakeZero: () => call("read_brake_zero"),
  writeBrakeZero: (zeroRaw: number) => call("write_brake_zero", { zeroRaw }),
  readBrakeLinearization: () => call("read_brake_linearization"),
  writeBrakeLinearization: (linearization: BrakeLinearization) => call("write_brake_linearization", { linearization }),
  readInputResponse: () => call("read_input_response"),
  writeInputResponse: (response: InputResponse) => call("write_input_response", { response }),
};

function isPedal(d: unknown): d is HidDevice {
  return d !== null && typeof d === "object" && (d as HidDevice).vid === PEDAL_VID && (d as HidDevice).pid === PEDAL_PID;
}

/** The pedal in normal mode among a device list, if it is listed. */
export function pedalIn(devices: unknown): HidDevice | undefined {
  return Array.isArray(devices) ? (devices as unknown[]).find(isPedal) : undefined;
}

/** True when a device list names the pedal in normal mode. */
export function listsPedal(devices: unknown): boolean {
  return pedalIn(devices) !== undefined;
}

export function checkedInputResponse(answer: unknown): InputResponse {
  if (answer !== null && typeof answer === "object") {
    const { preset, filterOrder, filterFs, average } = answer as Record<string, unknown>;
    if (
      typeof preset === "number" &&
      typeof filterOrder === "number" &&
      typeof filterFs === "number" &&
      Array.isArray(average) &&
      average.length === 3 &&
      average.every((a) => typeof a === "number")
    ) {
      return { preset, filterOrder, filterFs, average: average as number[] };
    }
  }
  throw new Error(`Unexpected input response ${JSON.stringify(answer)}`);
}

export function checkedReadingReference(answer: unknown): ReadingReference | null {
  if (answer === null) return null;
  if (typeof answer === "object") {
    const { offsets, state } = answer as Record<string, unknown>;
    if (typeof state === "number" && Array.isArray(offsets) && offsets.every((o) => typeof o === "number")) {
      return { state, offsets: offsets as number[] };
    }
  }
  throw new Error(`Unexpected reading reference ${JSON.stringify(answer)}`);
}

function checkedUid(answer: unknown): string {
  if (typeof answer !== "string") throw new Error(`Unexpected UID ${JSON.stringify(answer)}`);
  return answer;
}

function checkedLiveValues(answer: unknown): { raw: RawValues; gamepad: GamepadValues } {
  const value = answer as { raw?: RawValues; gamepad?: GamepadValues } | null;
  if (!value || typeof value.raw !== "object" || typeof value.gamepad !== "object") {
    throw new Error(`Unexpected live values ${JSON.stringify(answer)}`);
  }
  return {
    raw: { ch1: value.raw.ch1, ch2: value.raw.ch2, ch3: value.raw.ch3 },
    gamepad: { axis_1: value.gamepad.axis_1, axis_2: value.gamepad.axis_2, axis_3: value.gamepad.axis_3 },
  };
}

function checkedCalibration(answer: unknown): CalibrationConfig {
  if (answer === null || typeof answer !== "object") throw new Error(`The pedal answered no calibration: ${JSON.stringify(answer)}`);
  return { ...(answer as CalibrationConfig) };
}

const curveOf = (value: unknown): number[] => (Array.isArray(value) ? value.map((point) => point as number) : []);

/** A slot's curves in the page's curve order; a missing curve reads as none. */
function curvesOf(answer: unknown): CurveSet {
  const curve = answer as { accelerator?: unknown; brake?: unknown; clutch?: unknown } | null | undefined;
  return { 0: curveOf(curve?.accelerator), 1: curveOf(curve?.brake), 2: curveOf(curve?.clutch) };
}

function checkedBrakeLinearization(answer: unknown): BrakeLinearization {
  if (answer !== null && typeof answer === "object") {
    const { enabled, startCounts, stepCounts, tableId, footCenti } = answer as Record<string, unknown>;
    if (
      typeof enabled === "boolean" &&
      typeof startCounts === "number" &&
      typeof stepCounts === "number" &&
      typeof tableId === "number" &&
      Array.isArray(footCenti) &&
      footCenti.every((point) => typeof point === "number")
    ) {
      return { enabled, startCounts, stepCounts, tableId, footCenti: footCenti as number[] };
    }
  }
  throw new Error(`Unexpected brake linearization ${JSON.stringify(answer)}`);
}

export function pedalCommands(invoke: Invoke) {
  const send = <C extends CommandName>(call: PedalCall<C>) => sendCall(invoke, call);
  const c = pedalCalls;
  return {
    /** The pedal's entry among the listed USB devices, or undefined when it isn't listed. */
    findPedal: async (): Promise<HidDevice | undefined> => pedalIn(await send(c.findPedal())),
    /** Opens the pedal in normal mode. */
    connect: async (): Promise<void> => void (await send(c.connect())),
    readLiveValues: async () => checkedLiveValues(await send(c.readLiveValues())),
    readDeviceUid: async (): Promise<string> => checkedUid(await send(c.readDeviceUid())),
    readFirmwareInfo: () => send(c.readFirmwareInfo()),
    readReadingReference: async (): Promise<ReadingReference | null> =>
      checkedReadingReference(await send(c.readReadingReference())),
    readCalibration: async (slot: number): Promise<CalibrationConfig> => checkedCalibration(await send(c.readCalibration(slot))),
    writeCalibration: async (slot: number, config: CalibrationConfig): Promise<void> =>
      void (await send(c.writeCalibration(slot, config))),
    readActiveCalibration: async (): Promise<number> => Number(await send(c.readActiveCalibration())),
    setActiveCalibration: async (slot: number): Promise<void> => void (await send(c.setActiveCalibration(slot))),
    readPresetName: async (slot: number): Promise<string> => String(await send(c.readPresetName(slot))),
    writePresetName: async (slot: number, name: string): Promise<void> => void (await send(c.writePresetName(slot, name))),
    readCurves: async (slot: number): Promise<CurveSet> => curvesOf(await send(c.readCurves(slot))),
    writeCurves: async (slot: number, curves: CurveSet): Promise<void> => void (await send(c.writeCurves(slot, curves))),
    readActiveCurve: async (): Promise<number> => Number(await send(c.readActiveCurve())),
    /** Slot 0 selects the built-in linear curve. */
    setActivePreset: async (slot: number): Promise<void> => void (await send(c.setActivePreset(slot))),
    readBrakeZero: async (): Promise<number> => Number(await send(c.readBrakeZero())),
    writeBrakeZero: async (zeroRaw: number): Promise<void> => void (await send(c.writeBrakeZero(zeroRaw))),
    readBrakeLinearization: async (): Promise<BrakeLinearization> =>
      checkedBrakeLinearization(await send(c.readBrakeLinearization())),
    writeBrakeLinearization: async (linearization: BrakeLinearization): Promise<void> =>
      void (await send(c.writeBrakeLinearization(linearization))),
    readInputResponse: async (): Promise<InputResponse> => checkedInputResponse(await send(c.readInputResponse())),
    writeInputResponse: async (response: InputResponse): Promise<void> => void (await send(c.writeInputResponse(response))),
  };
}

export type PedalCommands = ReturnType<typeof pedalCommands>;

export const pagePedal: PedalCommands = pedalCommands(pageInvoke);
