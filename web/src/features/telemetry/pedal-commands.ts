/**
 * The pedal's commands as the page calls them: each answer the page relies on is checked here,
 * once for every caller. `pedalCommands` takes the `invoke` to call through (the page's, or a
 * test's); `pagePedal` calls through the page's own.
 */
import {
  invoke as pageInvoke,
  type HidDevice,
  type InputResponse,
  type Invoke,
  type ReadingReference,
} from "@/lib/shell";

export const PEDAL_VID = 0x0483;
export const PEDAL_PID = 0xa575;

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

export function pedalCommands(invoke: Invoke) {
  return {
    /** The pedal's entry among the listed USB devices, or undefined when it isn't listed. */
    findPedal: async (): Promise<HidDevice | undefined> => pedalIn(await invoke("scan_for_devices")),
    /** Opens the pedal in normal mode. */
    connect: () => invoke("connect_device", { vid: PEDAL_VID, pid: PEDAL_PID }),
    readDeviceUid: async (): Promise<string> => checkedUid(await invoke("read_device_uid")),
    readFirmwareInfo: () => invoke("read_firmware_info"),
    readActiveCalibration: async (): Promise<number> => Number(await invoke("read_active_calibration")),
    readActiveCurve: async (): Promise<number> => Number(await invoke("read_active_curve")),
    readPresetName: async (slot: number): Promise<string> => String(await invoke("read_preset_name", { slotId: slot })),
    readBrakeZero: async (): Promise<number> => Number(await invoke("read_brake_zero")),
    readInputResponse: async (): Promise<InputResponse> => checkedInputResponse(await invoke("read_input_response")),
    writeInputResponse: (response: InputResponse) => invoke("write_input_response", { response }),
    readReadingReference: async (): Promise<ReadingReference | null> =>
      checkedReadingReference(await invoke("read_reading_reference")),
  };
}

export type PedalCommands = ReturnType<typeof pedalCommands>;

export const pagePedal: PedalCommands = pedalCommands(pageInvoke);
