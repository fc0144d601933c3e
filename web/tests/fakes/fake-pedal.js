// @ts-check
/**
 * A small model of the pedal as the back end's pedal commands present it to the page. It is
 * self-contained (no outside names) so it can be put into a browser page as its source text.
 */

/**
 * @param {import("./fake-pedal").FakePedalOptions} [options]
 * @returns {import("./fake-pedal").FakePedal}
 */
export function createFakePedal(options = {}) {
  const SLOTS = 10;
  const POINTS = 17;
  const VID = 1155;
  const PID = 42357;
  const linear = () => Array.from({ length: POINTS }, (_, i) => Math.round((i / 16) * 65535));

  const state = {
    plugged: options.plugged ?? true,
    connected: false,
    uid: options.uid ?? "30:31:32:33:34:35:36:37:38:39:3A:3B",
    firmware:
      options.firmware === undefined
        ? { layout: 2, major: 1, minor: 2, patch: 0, minAppMajor: 1, minAppMinor: 0, buildId: "a1b2c3d4", signingKey: "hvn-1" }
        : options.firmware,
    activeCalibration: options.activeSlot ?? 1,
    activeCurve: options.activeCurve ?? options.activeSlot ?? 1,
    calibrations: Array.from({ length: SLOTS }, (_, i) => ({
      report_id: 0x21 + i,
      ch1_offset: 1_000_000,
      ch2_offset: 8_793_125,
      ch3_offset: 1_200_000,
      ch1_scale: 5_000_000,
      ch2_scale: 4_000_000,
      ch3_scale: 5_500_000,
    })),
    curves: Array.from({ length: SLOTS }, () => ({ accelerator: linear(), brake: linear(), clutch: linear() })),
    names: Array.from({ length: SLOTS }, (_, i) => `Profile ${i + 1}`),
    brakeZero: options.brakeZero ?? 0,
    brakeLinearization: options.brakeLinearization ?? { enabled: false, startCounts: 0, stepCounts: 0, tableId: 0, footCenti: [] },
    inputResponse: options.inputResponse ?? { preset: 0, filterOrder: 3, filterFs: 10, average: [1, 1, 1] },
    readingReference: options.readingReference === undefined ? { offsets: [0, 0, 0], state: 2 } : options.readingReference,
    live: { raw: { ch1: 1_000_000, ch2: 8_793_125, ch3: 1_200_000 }, gamepad: { axis_1: 0, axis_2: 0, axis_3: 0 } },
  };

  /** @param {unknown} slot @param {number} [low] */
  const checkSlot = (slot, low = 1) => {
    if (typeof slot !== "number" || !Number.isInteger(slot) || slot < low || slot > SLOTS) {
      throw `Invalid slot ${String(slot)} (expected ${low}-${SLOTS})`;
    }
    return slot;
  };
  const needDevice = () => {
    if (!state.connected) throw "Device not connected";
  };
  /** @param {number} major @param {number} [minor] @param {number} [patch] */
  const hasAtLeast = (major, minor = 0, patch = 0) => {
    const f = state.firmware;
    const v = f ? [f.major, f.minor, f.patch] : [1, 0, 0];
    const want = [major, minor, patch];
    for (let i = 0; i < 3; i++) if (v[i] !== want[i]) return (v[i] ?? 0) > (want[i] ?? 0);
    return true;
  };

  /** @type {Record<string, (args: Record<string, any>) => unknown>} */
  const commands = {
    scan_for_devices: () =>
      state.plugged ? [{ vid: VID, pid: PID, manufacturer: "Halvorn", product: "HVN Duziro", serial_number: "" }] : [],
    connect_device: ({ vid, pid }) => {
      if (!state.plugged || vid !== VID || pid !== PID) throw "Could not open device: not found";
      state.connected = true;
      return "Connected successfully";
    },
    read_device_uid: () => (needDevice(), state.uid),
    read_firmware_info: () => (needDevice(), state.firmware),
    read_active_calibration: () => (needDevice(), state.activeCalibration),
    set_active_calibration: ({ slotId }) => {
      state.activeCalibration = checkSlot(slotId);
      needDevice();
      return `Active calibration changed to profile ${slotId}`;
    },
    read_active_curve: () => (needDevice(), state.activeCurve),
    set_active_preset: ({ slotId }) => {
      if (typeof slotId !== "number" || slotId < 0 || slotId > SLOTS) throw `Invalid curve slot ${slotId} (expected 0-${SLOTS})`;
      needDevice();
      state.activeCurve = slotId;
      return `Hardware switched to profile ${slotId}`;
    },
    read_calibration: ({ slot }) => {
      const s = checkSlot(slot);
      needDevice();
      return { ...state.calibrations[s - 1] };
    },
    write_calibration: ({ slot, config }) => {
      const s = checkSlot(slot);
      needDevice();
      for (const ch of ["ch1", "ch2", "ch3"]) {
        const scale = config[`${ch}_scale`];
        if (!(scale > 0)) throw `Calibration scale ${scale} for ${ch} must be above 0`;
      }
      state.calibrations[s - 1] = { ...config, report_id: 0x21 + s - 1 };
      return `Calibration saved to profile ${s}`;
    },
    read_curve: ({ slot }) => {
      const s = checkSlot(slot);
      needDevice();
      const c = /** @type {{accelerator:number[],brake:number[],clutch:number[]}} */ (state.curves[s - 1]);
      return { report_id: 0x10 + s, accelerator: [...c.accelerator], brake: [...c.brake], clutch: [...c.clutch] };
    },
    write_curve: ({ slot, accelerator, brake, clutch }) => {
      const s = checkSlot(slot);
      needDevice();
      if ([accelerator, brake, clutch].some((c) => !Array.isArray(c) || c.length !== POINTS)) {
        throw `Invalid curve length. All channels must have exactly ${POINTS} points`;
      }
      state.curves[s - 1] = { accelerator: [...accelerator], brake: [...brake], clutch: [...clutch] };
      return "Curve updated successfully";
    },
    read_preset_name: ({ slotId }) => {
      if (typeof slotId !== "number" || slotId < 1 || slotId > SLOTS) throw "Invalid presetID";
      needDevice();
      return state.names[slotId - 1];
    },
    write_preset_name: ({ slotId, name }) => {
      if (typeof slotId !== "number" || slotId < 1 || slotId > SLOTS) throw "Invalid presetID";
      needDevice();
      state.names[slotId - 1] = String(name).slice(0, 15).trim();
      return `Saved name to profile ${slotId}`;
    },
    read_brake_zero: () => {
      needDevice();
      if (!hasAtLeast(1, 1)) throw "Brake zero not supported by this pedal's firmware";
      return state.brakeZero;
    },
    write_brake_zero: ({ zeroRaw }) => {
      needDevice();
      if (!hasAtLeast(1, 1)) throw "Brake zero not supported by this pedal's firmware";
      if (!Number.isInteger(zeroRaw) || zeroRaw < 0 || zeroRaw >= 0x1000000) throw `Brake zero ${zeroRaw} is not a 24-bit ADC value`;
      state.brakeZero = zeroRaw;
      return "Brake zero saved";
    },
    read_brake_linearization: () => {
      needDevice();
      if (!hasAtLeast(1, 1)) throw "Brake linearization not supported by this pedal's firmware";
      const t = state.brakeLinearization;
      return { ...t, footCenti: [...t.footCenti] };
    },
    write_brake_linearization: ({ linearization: t }) => {
      needDevice();
      if (!hasAtLeast(1, 1)) throw "Brake linearization not supported by this pedal's firmware";
      const points = Array.isArray(t?.footCenti) ? t.footCenti : [];
      if (points.length > 65) throw `At most 65 points, got ${points.length}`;
      const steady = points.every((/** @type {number} */ p, /** @type {number} */ i) => i === 0 || p >= points[i - 1]);
      const bound = 0xffffff;
      if (
        t.enabled &&
        !(points.length >= 2 && steady && Math.abs(t.startCounts) <= bound && t.stepCounts >= 1 && t.stepCounts <= bound)
      ) {
        throw "Invalid brake linearization: needs 2-65 non-decreasing points and a step";
      }
      state.brakeLinearization = {
        enabled: Boolean(t.enabled),
        startCounts: t.startCounts,
        stepCounts: t.stepCounts,
        tableId: t.tableId,
        footCenti: [...points],
      };
      return "Brake linearization saved";
    },
    read_input_response: () => {
      needDevice();
      if (!hasAtLeast(1, 2)) throw "Input response not supported by this pedal's firmware";
      const r = state.inputResponse;
      return { ...r, average: [...r.average] };
    },
    write_input_response: ({ response: r }) => {
      needDevice();
      if (!hasAtLeast(1, 2)) throw "Input response not supported by this pedal's firmware";
      const average = Array.isArray(r?.average) ? r.average : [];
      if (r.preset > 2) {
        const product = r.filterFs * r.filterOrder;
        const ok =
          r.preset === 255 &&
          (r.filterOrder === 3 || r.filterOrder === 4) &&
          product >= 4 &&
          product <= 100 &&
          average.length === 3 &&
          average.every((/** @type {number} */ a) => a >= 1 && a <= 16);
        if (!ok) throw `Invalid input response: preset ${r.preset}, sinc${r.filterOrder} FS ${r.filterFs}, average [${average.join(", ")}]`;
      }
      state.inputResponse = { preset: r.preset, filterOrder: r.filterOrder, filterFs: r.filterFs, average: [...average] };
      return "Input response saved";
    },
    read_reading_reference: () => {
      needDevice();
      if (!hasAtLeast(1, 2)) throw "Input diagnostics not supported by this pedal's firmware";
      const r = state.readingReference;
      return r === null ? null : { offsets: [...r.offsets], state: r.state };
    },
    read_live_values: () => {
      if (!state.connected) throw "Device not connected. Call connect_device first.";
      return { raw: { ...state.live.raw }, gamepad: { ...state.live.gamepad } };
    },
    // The flasher owns the pedal: the connection closes, and the pedal starts again with the
    // firmware it took (or, without one given, the firmware it had).
    flash_firmware: () => {
      state.connected = false;
      const after = options.firmwareAfterFlash;
      if (Array.isArray(after)) state.firmware = (after.length > 1 ? after.shift() : after[0]) ?? null;
      else if (after !== undefined) state.firmware = after;
      return null;
    },
    wait_for_pedal: () => state.plugged,
  };

  return {
    state,
    has: (cmd) => Object.hasOwn(commands, cmd),
    handle: (cmd, args) => {
      const command = commands[cmd];
      if (!command) throw `Command ${cmd} not found`;
      return command(args ?? {});
    },
    unplug: () => {
      state.plugged = false;
      state.connected = false;
    },
    plug: () => {
      state.plugged = true;
    },
  };
}
