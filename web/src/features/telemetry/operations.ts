/**
 * The operations that change the loaded profile and the pedal's settings. The back end never
 * reads a write back, so every write here is read back and compared, and a difference is told
 * in words ("The pedal didn't keep ...").
 */
import { MAX_BRAKE_ZERO, sameTable, storeBrakeZero, type BrakeLinearization } from "@/features/brake";
import type { TelemetryHost } from "@/features/telemetry/host";
import { pedalCommands, type PedalCommands } from "@/features/telemetry/pedal-commands";
import {
  checkCalibration,
  checkCurves,
  hasFeatureAt,
  sameCalibration,
  sameCurves,
  type CalibrationConfig,
  type CalibrationField,
  type ChannelName,
  type CurveIndex,
  type CurveSet,
  type SlotValues,
} from "@/features/pedal";
import type { TelemetryStore } from "@/features/telemetry/store";
import { errorText } from "@/lib/errors";

/** The wait between the last write of an apply and its read-back. */
export const READ_BACK_DELAY_MS = 30;

export const log = {
  info: (message: string, ...rest: unknown[]) => console.info(`[Telemetry] ${message}`, ...rest),
  warn: (message: string, ...rest: unknown[]) => console.warn(`[Telemetry] ${message}`, ...rest),
  error: (message: string, ...rest: unknown[]) => console.error(`[Telemetry] ${message}`, ...rest),
};

/** Counts loads, copies and applies so that only the newest one changes the editor. */
export class LoadGeneration {
  latest = 0;
  start(): number {
    return ++this.latest;
  }
  isCurrent(generation: number): boolean {
    return generation === this.latest;
  }
}

/** The read-back after an apply differs from what was written. */
export class ApplyMismatch extends Error {
  constructor(message: string) {
    super(message);
    this.name = "ApplyMismatch";
  }
}

export interface ProfileContext {
  store: TelemetryStore;
  host: TelemetryHost;
  loads: LoadGeneration;
}

export function sleep(host: TelemetryHost, ms: number): Promise<void> {
  return new Promise((resolve) => host.setTimeout(resolve, ms));
}

/** A profile's calibration and curves as the pedal holds them, in the page's curve order. */
async function readSlot(pedal: PedalCommands, slot: number): Promise<SlotValues> {
  const config = await pedal.readCalibration(slot);
  return { config, curves: await pedal.readCurves(slot) };
}

const copyCurves = (curves: CurveSet): CurveSet => ({ 0: [...curves[0]], 1: [...curves[1]], 2: [...curves[2]] });

/** What the pedal did not keep of an apply, in the order the message names them. */
export function keptDifferences(
  written: SlotValues,
  read: SlotValues,
  activeCalibration: number,
  activeCurve: number,
  slot: number,
): string[] {
  const differences: string[] = [];
  if (!sameCalibration(written.config, read.config)) differences.push("the calibration");
  if (!sameCurves(written.curves, read.curves)) differences.push("the curves");
  if (activeCalibration !== slot) differences.push(`the active profile (it is on ${activeCalibration})`);
  if (activeCurve !== slot) {
    differences.push(`the active curve (it is on ${activeCurve === 0 ? "the linear curve" : activeCurve})`);
  }
  return differences;
}

function sameLinearization(a: BrakeLinearization, b: BrakeLinearization): boolean {
  return a.enabled === b.enabled && sameTable(a, b);
}

export function createProfileOperations({ store, host, loads }: ProfileContext) {
  const pedal = pedalCommands(host.invoke);

  /**
   * Loads a slot into the editor; with `keepEdits` only the saved values are read again.
   * Answers false, touching nothing, when a newer load started meanwhile.
   */
  async function loadInto(slot: number, keepEdits: boolean): Promise<boolean> {
    const generation = loads.start();
    log.info(`Fetching hardware calibration data for preset ${slot}...`);
    let read: SlotValues | null = null;
    try {
      read = await readSlot(pedal, slot);
    } catch (error) {
      if (loads.isCurrent(generation)) throw error;
    }
    if (read === null || !loads.isCurrent(generation)) {
      log.info(`Dropped preset ${slot}: a newer load started meanwhile.`);
      return false;
    }
    const values = read;
    store.set(
      keepEdits
        ? { savedConfig: values.config, savedCurves: values.curves, loadedSlot: slot }
        : {
            config: { ...values.config },
            curves: copyCurves(values.curves),
            savedConfig: values.config,
            savedCurves: values.curves,
            loadedSlot: slot,
          },
    );
    log.info(`Successfully mapped data for preset ${slot}.`);
    return true;
  }

  function refuse(problem: string): false {
    log.warn(`Not applying: ${problem}`);
    store.set({ lastError: problem, applyProblem: `${problem} Nothing was written to the pedal.`, status: "error" });
    return false;
  }

  async function applyToSlot(slot: number, values: SlotValues, replaceEdits: boolean): Promise<boolean> {
    store.set({ status: "saving" });
    const generation = loads.start();
    log.info(`Writing configuration and curves to hardware preset ${slot}`);
    try {
      await pedal.writeCalibration(slot, values.config);
      await pedal.writeCurves(slot, values.curves);
      await pedal.setActiveCalibration(slot);
      await pedal.setActivePreset(slot);
      await sleep(host, READ_BACK_DELAY_MS);
      const read = await readSlot(pedal, slot);
      const activeCalibration = await pedal.readActiveCalibration();
      const activeCurve = await pedal.readActiveCurve();

      const newest = loads.isCurrent(generation);
      store.set(() => ({
        activeHardwareSlot: activeCalibration,
        ...(newest
          ? {
              ...(replaceEdits ? { config: { ...values.config }, curves: copyCurves(values.curves) } : {}),
              loadedSlot: slot,
              savedConfig: read.config,
              savedCurves: read.curves,
            }
          : {}),
      }));

      const differences = keptDifferences(values, read, activeCalibration, activeCurve, slot);
      if (differences.length > 0) {
        const advice = newest ? "Your changes are still here: check them and apply again." : `Load P${slot} again to check it.`;
        throw new ApplyMismatch(`The pedal didn't keep ${differences.join(", ")} for profile ${slot}. ${advice}`);
      }
      log.info(`Successfully applied configurations to preset ${slot}.`);
      store.set({ status: "saved" });
      return true;
    } catch (error) {
      log.error("Hardware apply failed:", error);
      store.set({
        lastError: errorText(error),
        ...(error instanceof ApplyMismatch ? { applyProblem: error.message } : {}),
        status: "error",
      });
      return false;
    }
  }

  return {
    loadInto,

    updateChannel(channel: ChannelName, field: CalibrationField, value: number): void {
      const config = store.state.config;
      if (!config) return;
      store.set({ config: { ...config, [`${channel}_${field}`]: Math.round(value) }, status: "idle" });
    },

    handleSaveCurve(index: CurveIndex, points: number[]): void {
      store.set((state) => ({ curves: { ...state.curves, [index]: [...points] } }));
    },

    async loadSlot(slot: number): Promise<boolean> {
      store.set({ presetProblem: null });
      let took: boolean;
      try {
        took = await loadInto(slot, false);
      } catch (error) {
        log.error(`Failed to load preset ${slot}:`, error);
        store.set((state) => ({
          presetProblem: `P${slot} couldn't be read from the pedal, so you are still editing P${state.loadedSlot}. Try again.`,
        }));
        return false;
      }
      if (!took) return false;
      store.set({ status: "idle" });
      return true;
    },

    async revertChanges(): Promise<boolean> {
      const slot = store.state.loadedSlot;
      log.info(`Reverting changes, fetching preset ${slot} from hardware.`);
      store.set({ presetProblem: null });
      let took: boolean;
      try {
        took = await loadInto(slot, false);
      } catch (error) {
        log.error(`Failed to read preset ${slot} again:`, error);
        store.set({ presetProblem: `P${slot} couldn't be read from the pedal, so your changes are still here. Try Revert again.` });
        return false;
      }
      if (!took) return false;
      store.set({ status: "idle" });
      return true;
    },

    async handleCopyFromPreset(slot: number): Promise<boolean> {
      log.info(`Copying preset data from hardware preset ${slot}`);
      store.set({ presetProblem: null });
      const generation = loads.start();
      try {
        const read = await readSlot(pedal, slot);
        if (!loads.isCurrent(generation)) return false;
        store.set({ config: read.config, curves: read.curves });
        return true;
      } catch (error) {
        log.error(`Failed to copy preset ${slot}:`, error);
        if (loads.isCurrent(generation)) {
          store.set({ presetProblem: `P${slot} couldn't be read from the pedal, so nothing was copied. Try again.` });
        }
        return false;
      }
    },

    async handleApply(slot?: unknown): Promise<boolean> {
      const { config, curves, loadedSlot } = store.state;
      if (!config) return false;
      store.set({ lastError: null, applyProblem: null, presetProblem: null });
      const problem = checkCalibration(config) ?? checkCurves(curves);
      if (problem) return refuse(problem);
      // Used as a click handler it receives an event, which names no slot.
      const target = typeof slot === "number" ? slot : loadedSlot;
      return applyToSlot(target, { config, curves }, false);
    },

    async saveCalibrationToPreset(slot: number, fields: Partial<CalibrationConfig>): Promise<boolean> {
      store.set({ lastError: null, applyProblem: null, presetProblem: null, status: "saving" });
      let read: SlotValues;
      try {
        read = await readSlot(pedal, slot);
      } catch (error) {
        log.error(`Failed to read preset ${slot} before saving the calibration:`, error);
        store.set({ lastError: errorText(error), status: "error" });
        return false;
      }
      const values: SlotValues = { config: { ...read.config, ...fields }, curves: read.curves };
      const problem = checkCalibration(values.config) ?? checkCurves(values.curves);
      if (problem) return refuse(problem);
      return applyToSlot(slot, values, true);
    },

    async handleRenamePreset(slot: number, name: string): Promise<boolean> {
      log.info(`Renaming hardware preset ${slot} to "${name}"`);
      store.set({ presetProblem: null });
      try {
        await pedal.writePresetName(slot, name);
      } catch (error) {
        log.error(`Failed to rename preset ${slot}:`, error);
        store.set({ presetProblem: `The name couldn't be written to the pedal, so P${slot} keeps its name. Try again.` });
        return false;
      }
      let read: string;
      try {
        read = await pedal.readPresetName(slot);
      } catch (error) {
        log.error(`Failed to read preset ${slot}'s name back:`, error);
        store.set((state) => ({
          presetNames: { ...state.presetNames, [slot]: name },
          presetProblem: `P${slot}'s name was written but couldn't be read back. Reconnect the pedal to see what it kept.`,
        }));
        return false;
      }
      store.set((state) => ({ presetNames: { ...state.presetNames, [slot]: read } }));
      if (read !== name) {
        const problem = `The pedal kept "${read}" as P${slot}'s name, not "${name}".`;
        log.warn(problem);
        store.set({ presetProblem: problem });
        return false;
      }
      return true;
    },

    async setBrakeZeroRaw(raw: number): Promise<void> {
      const value = Math.round(raw);
      if (!(value > 0 && value <= MAX_BRAKE_ZERO)) throw new Error(`Brake zero ${value} is outside the sensor's range`);
      const { firmware, pedalUid } = store.state;
      if (!firmware) throw new Error("The pedal isn't connected");
      if (hasFeatureAt(firmware.version, "brakeZeroOnPedal")) {
        log.info(`Saving brake zero ${value} to the pedal`);
        await pedal.writeBrakeZero(value);
        const kept = await pedal.readBrakeZero();
        if (kept !== value) throw new Error(`The pedal kept brake zero ${kept} instead of ${value}`);
      } else if (!pedalUid) {
        log.warn(`Brake zero ${value} only lasts until the app closes: the pedal's UID couldn't be read.`);
      }
      if (pedalUid) storeBrakeZero(host.storage, pedalUid, value);
      store.set({ brakeZeroRaw: value, brakeZeroMeasured: true });
    },

    async writeBrakeLinearization(table: BrakeLinearization): Promise<void> {
      const { firmware } = store.state;
      if (!firmware || !hasFeatureAt(firmware.version, "brakeLinearization")) {
        throw new Error("This pedal's firmware has no foot force mode");
      }
      log.info(`Writing brake linearization: ${table.enabled ? "on" : "off"}, table ${(table.tableId >>> 0).toString(16)}`);
      await pedal.writeBrakeLinearization(table);
      const read = await pedal.readBrakeLinearization();
      store.set({ brakeLinearization: read });
      if (!sameLinearization(read, table)) throw new Error("The pedal didn't accept the brake linearization");
    },
  };
}

export type ProfileOperations = ReturnType<typeof createProfileOperations>;

