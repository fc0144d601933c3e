/**
 * The page's one owner of the pedal while a dashboard view is shown: the connect sequence, the
 * live-value loop, presence watching, reconnecting after a loss and going back to the start
 * screen when the pedal stays away. The back end keeps nothing but the open device, so every
 * decision about when to connect, poll and reconnect is taken here. Framework-free: React only
 * binds it (see provider.tsx).
 */
import {
  brakeZeroOf,
  DEFAULT_BRAKE_ZERO,
  moveOlderBrakeZero,
  normalizeUid,
  storeBrakeZero,
  type BrakeLinearization,
} from "@/features/brake";
import type { TelemetryHost } from "@/features/telemetry/host";
import { pedalCommands, type PedalCommands } from "@/features/telemetry/pedal-commands";
import {
  createProfileOperations,
  LoadGeneration,
  log,
  sleep,
  type ProfileOperations,
} from "@/features/telemetry/operations";
import {
  defaultProfileName,
  firmwareFromInfo,
  hasFeatureAt,
  SLOT_COUNT,
  type GamepadValues,
  type PedalFirmware,
  type RawValues,
} from "@/features/pedal";
import { readBackgroundRefreshHz } from "@/features/telemetry/refresh-rate";
import { TelemetryStore } from "@/features/telemetry/store";
import type { TelemetryState } from "@/features/telemetry/types";
import { errorText } from "@/lib/errors";

export const CONNECT_RETRY_MS = 1_000;
export const RECONNECT_MS = 5_000;
export const GO_HOME_MS = 60_000;
export const POLL_START_MS = 1_000;
export const PRESENCE_MS = 1_000;
export const HIDDEN_RECHECK_MS = 1_000;
/** Live readings are published at most this often. */
export const PUBLISH_MIN_MS = 16;
/** Poll errors other than "No data received" mean a lost pedal once they last this long. */
export const DROPOUT_MS = 2_000;

export type LoadDecision = "load" | "keep" | "retry";

/** Whether a (re)connected pedal's active profile replaces the editor, or the edits are kept. */
export function decideLoad(isDirty: boolean, previousUid: string | null, newUid: string | null): LoadDecision {
  if (!isDirty || previousUid === null) return "load";
  if (newUid === null) return "retry";
  return newUid === previousUid ? "keep" : "load";
}

/** The loop was stopped or restarted while this step awaited the pedal. */
class StaleLoop extends Error {}

type TimerSlot = "connect" | "poll" | "presence" | "goHome";
type Timer = { kind: "timeout" | "frame"; handle: unknown };

export class TelemetryEngine {
  readonly store = new TelemetryStore();
  readonly ops: ProfileOperations;
  readonly #host: TelemetryHost;
  readonly #pedal: PedalCommands;
  readonly #loads = new LoadGeneration();

  #generation = 0;
  #mounted = false;
  #paused = false;
  #errorCount = 0;
  #firstErrorAt = 0;
  #sequenceFailures = 0;
  #scanFailures = 0;
  #lastPublishAt = Number.NEGATIVE_INFINITY;
  #readsFollowFrames = true;
  #previousUid: string | null = null;
  #appVersion: Promise<string | null> | null = null;
  #initialSyncDone = false;
  #initialSyncRunning = false;
  #goHome: (() => void) | null = null;
  readonly #timers: Record<TimerSlot, Timer | null> = { connect: null, poll: null, presence: null, goHome: null };

  constructor(host: TelemetryHost) {
    this.#host = host;
    this.#pedal = pedalCommands(host.invoke);
    this.ops = createProfileOperations({ store: this.store, host, loads: this.#loads });
    this.store.onChange = (before, after) => this.#changed(before, after);
  }

  /** How to go back to the start screen when the pedal stays away. */
  setGoHome(goHome: (() => void) | null): void {
    this.#goHome = goHome;
  }

  /** The provider mounted: read the app version once and start the connection loop. */
  start(): void {
    this.#mounted = true;
    this.#appVersion ??= this.#host.appVersion().then(
      (version) => {
        this.store.set({ appVersion: version });
        return version;
      },
      (error: unknown) => {
        log.warn("Failed to read the app version:", error);
        return null;
      },
    );
    if (!this.#paused) this.#restart();
  }

  /** The provider unmounted: everything in flight is ignored from now on. */
  dispose(): void {
    this.#mounted = false;
    this.#stop();
  }

  /** The firmware flasher takes the pedal. */
  readonly pauseHardware = (): void => {
    log.info("Pausing: the firmware flasher has the pedal.");
    this.#paused = true;
    this.#stop();
    this.store.set({ connectionStatus: "updating", firmware: null });
  };

  readonly resumeHardware = (): void => {
    if (!this.#paused) return;
    log.info("Resuming after the firmware flasher.");
    this.#paused = false;
    this.#restart();
  };

  // ---- loop control ----------------------------------------------------------------------------

  #valid(generation: number): boolean {
    return generation === this.#generation && this.#mounted && !this.#paused;
  }

  #check(generation: number): void {
    if (!this.#valid(generation)) throw new StaleLoop();
  }

  #stop(): void {
    this.#generation++;
    for (const slot of Object.keys(this.#timers) as TimerSlot[]) this.#cancel(slot);
  }

  #restart(): void {
    this.#stop();
    this.#errorCount = 0;
    void this.#connectAttempt(this.#generation);
  }

  #cancel(slot: TimerSlot): void {
    const timer = this.#timers[slot];
    if (!timer) return;
    if (timer.kind === "frame") this.#host.cancelFrame(timer.handle);
    else this.#host.clearTimeout(timer.handle);
    this.#timers[slot] = null;
  }

  #after(slot: TimerSlot, ms: number, run: () => void): void {
    this.#cancel(slot);
    const timer: Timer = { kind: "timeout", handle: null };
    timer.handle = this.#host.setTimeout(() => {
      if (this.#timers[slot] === timer) this.#timers[slot] = null;
      run();
    }, ms);
    this.#timers[slot] = timer;
  }

  #nextFrame(slot: TimerSlot, run: () => void): void {
    this.#cancel(slot);
    const timer: Timer = { kind: "frame", handle: null };
    timer.handle = this.#host.requestFrame(() => {
      if (this.#timers[slot] === timer) this.#timers[slot] = null;
      run();
    });
    this.#timers[slot] = timer;
  }

  // ---- connecting ------------------------------------------------------------------------------

  async #connectAttempt(generation: number): Promise<void> {
    if (!this.#valid(generation)) return;
    log.info("Attempting to re-initialize hardware loop...");
    this.store.set({ connectionStatus: "connecting" });
    try {
      await this.#pedal.connect();
    } catch {
      if (this.#valid(generation)) this.#markConnectionLost();
      return;
    }
    if (!this.#valid(generation)) return;

    let poll: boolean;
    try {
      poll = await this.#runConnectSequence(generation);
    } catch (error) {
      if (error instanceof StaleLoop || !this.#valid(generation)) return;
      this.#sequenceFailures++;
      if (this.#sequenceFailures === 1) {
        log.warn("The pedal didn't answer the connect sequence, trying again every second:", error);
      }
      this.#after("connect", CONNECT_RETRY_MS, () => void this.#connectAttempt(generation));
      return;
    }
    if (!this.#valid(generation)) return;

    this.#sequenceFailures = 0;
    log.info("Telemetry loop initialized successfully.");
    this.store.set({ connectionStatus: "connected" });
    this.#cancel("goHome");
    this.#errorCount = 0;
    if (poll) this.#after("poll", POLL_START_MS, () => void this.#poll(generation));
    else this.#after("presence", POLL_START_MS, () => void this.#watchPresence(generation));
  }

  #markConnectionLost(): void {
    if (this.#paused) return;
    log.warn("USB connection lost! Status changed to disconnected.");
    this.store.set({ connectionStatus: "disconnected", firmware: null });
    this.#sequenceFailures = 0;
    this.#cancel("poll");
    this.#cancel("presence");
    if (!this.#timers.goHome) {
      this.#after("goHome", GO_HOME_MS, () => {
        if (this.#mounted) this.#goHome?.();
      });
    }
    const generation = this.#generation;
    this.#after("connect", RECONNECT_MS, () => void this.#connectAttempt(generation));
  }

  /** After the pedal is opened: answers true to poll live values, false to only watch presence. */
  async #runConnectSequence(generation: number): Promise<boolean> {
    const pedal = this.#pedal;
    const activeSlot = await pedal.readActiveCalibration();
    this.#check(generation);
    const firmware = firmwareFromInfo(await pedal.readFirmwareInfo());
    this.#check(generation);
    let uid: string | null = null;
    try {
      uid = normalizeUid(await pedal.readDeviceUid());
      if (uid === "") uid = null;
    } catch (error) {
      this.#check(generation);
      log.error("Failed to read the pedal's UID:", error);
    }
    this.#check(generation);
    await this.#appVersion;
    if (this.#paused) return false;
    this.#check(generation);

    log.info(
      `Pedal ${uid ?? "(no UID)"}: firmware ${firmware.version}${firmware.buildId ? ` (${firmware.buildId})` : " (no version report)"}`,
    );
    this.store.set({ firmware, pedalUid: uid });
    const compatibility = this.store.state.compatibility;
    if (compatibility && !compatibility.ok) {
      log.warn(`This app and firmware ${firmware.version} don't work together: update the ${compatibility.update}.`);
      this.store.set({ config: null, savedConfig: null });
      return false;
    }
    this.store.set({ activeHardwareSlot: activeSlot });

    const decision = decideLoad(this.store.state.isDirty, this.#previousUid, uid);
    if (decision === "retry") {
      throw new Error("The pedal's UID didn't read: trying again before the unsaved changes are touched");
    }
    if (decision === "keep") {
      const slot = this.store.state.loadedSlot;
      log.info(`Keeping the unsaved changes to preset ${slot}.`);
      await this.ops.loadInto(slot, true);
    } else if (await this.ops.loadInto(activeSlot, false)) {
      this.store.set({ presetProblem: null });
    }
    this.#check(generation);
    this.#previousUid = uid;

    const names: Record<number, string> = {};
    for (let slot = 1; slot <= SLOT_COUNT; slot++) {
      try {
        names[slot] = await pedal.readPresetName(slot);
      } catch {
        names[slot] = defaultProfileName(slot);
      }
      this.#check(generation);
    }
    this.store.set({ presetNames: names });

    await this.#setupBrakeZero(firmware, uid, generation);
    return true;
  }

  async #setupBrakeZero(firmware: PedalFirmware, uid: string | null, generation: number): Promise<void> {
    const { storage } = this.#host;
    const pedal = this.#pedal;
    if (uid) {
      const moved = moveOlderBrakeZero(storage, uid);
      if (moved !== null) log.info(`The brake zero of an older app version (${moved}) now belongs to pedal ${uid}.`);
    }
    const appZero = uid ? brakeZeroOf(storage, uid) : null;

    if (hasFeatureAt(firmware.version, "brakeZeroInApp")) {
      log.info(
        `Firmware ${firmware.version} doesn't store the brake zero; using this app's value for this pedal (${appZero ?? "none"}).`,
      );
      this.store.set({
        brakeLinearization: null,
        brakeZeroRaw: appZero ?? DEFAULT_BRAKE_ZERO,
        brakeZeroMeasured: appZero !== null,
      });
      return;
    }

    let pedalZero = await pedal.readBrakeZero();
    this.#check(generation);
    if (pedalZero === 0 && appZero !== null) {
      log.info(`Moving this pedal's brake zero (${appZero}), measured on older firmware, to the pedal.`);
      try {
        await pedal.writeBrakeZero(appZero);
        pedalZero = await pedal.readBrakeZero();
      } catch (error) {
        log.error("Failed to move the brake zero to the pedal:", error);
      }
      this.#check(generation);
    }
    if (pedalZero > 0) {
      this.store.set({ brakeZeroRaw: pedalZero, brakeZeroMeasured: true });
      if (uid) storeBrakeZero(storage, uid, pedalZero);
    } else {
      this.store.set({ brakeZeroRaw: appZero ?? DEFAULT_BRAKE_ZERO, brakeZeroMeasured: false });
    }

    let table: BrakeLinearization | null = null;
    if (hasFeatureAt(firmware.version, "brakeLinearization")) {
      try {
        table = await pedal.readBrakeLinearization();
      } catch (error) {
        this.#check(generation);
        log.error("Failed to read the brake linearization:", error);
      }
      this.#check(generation);
    }
    this.store.set({ brakeLinearization: table });
  }

  // ---- live values and presence --------------------------------------------------------------

  async #poll(generation: number): Promise<void> {
    if (!this.#valid(generation)) return;
    if (this.#host.isHidden()) {
      this.#errorCount = 0;
      this.#after("poll", HIDDEN_RECHECK_MS, () => void this.#poll(generation));
      return;
    }
    let live: { raw: RawValues; gamepad: GamepadValues };
    try {
      live = await this.#pedal.readLiveValues();
    } catch (error) {
      if (!this.#valid(generation)) return;
      // The pedal sent no gamepad report in time: it is there, just quiet.
      if (errorText(error).includes("No data received")) {
        this.#scheduleRead(generation);
        return;
      }
      const now = this.#host.now();
      this.#errorCount++;
      if (this.#errorCount === 1) {
        this.#firstErrorAt = now;
        log.error("Hardware poll error detected (USB Dropout/Panic):", error);
      }
      if (now - this.#firstErrorAt >= DROPOUT_MS) this.#markConnectionLost();
      else this.#scheduleRead(generation);
      return;
    }
    if (!this.#valid(generation)) return;
    const now = this.#host.now();
    // Decided before the publication, whose live displays ask it.
    const delay = this.readDelay();
    this.#readsFollowFrames = delay === null;
    if (now - this.#lastPublishAt >= PUBLISH_MIN_MS) {
      this.#lastPublishAt = now;
      this.store.publishLive({ rawValues: live.raw, rawReceived: true, gamepadValues: live.gamepad });
    }
    this.#errorCount = 0;
    this.#scheduleRead(generation, delay);
  }

  /**
   * How long after an answer the next read runs, in milliseconds; null: at the next animation
   * frame (with the focus, or at the "Full" background rate).
   */
  readDelay(): number | null {
    if (this.#host.hasFocus()) return null;
    const hz = readBackgroundRefreshHz(this.#host.storage);
    return hz === 0 ? null : 1000 / hz;
  }

  /**
   * Whether the newest reading's read followed the animation frames (asked once a reading, by
   * every live display of the reading).
   */
  get readsFollowFrames(): boolean {
    return this.#readsFollowFrames;
  }

  #scheduleRead(generation: number, delay = this.readDelay()): void {
    const run = () => void this.#poll(generation);
    if (delay === null) this.#nextFrame("poll", run);
    else this.#after("poll", delay, run);
  }

  async #watchPresence(generation: number): Promise<void> {
    if (!this.#valid(generation)) return;
    try {
      const listed = await this.#pedal.findPedal();
      if (!this.#valid(generation)) return;
      this.#scanFailures = 0;
      if (listed === undefined) {
        this.#markConnectionLost();
        return;
      }
    } catch (error) {
      if (!this.#valid(generation)) return;
      this.#scanFailures++;
      if (this.#scanFailures === 1) log.warn("Listing the USB devices failed:", error);
    }
    this.#after("presence", PRESENCE_MS, () => void this.#watchPresence(generation));
  }

  // ---- reactions to state changes --------------------------------------------------------------

  #changed(before: TelemetryState, after: TelemetryState): void {
    if (before.firmware !== after.firmware) this.#host.reportPedal(after.firmware);
    if (
      before.connectionStatus !== after.connectionStatus ||
      before.compatibility !== after.compatibility ||
      before.config !== after.config
    ) {
      void this.#syncInitialProfile();
    }
  }

  /**
   * Once per provider lifetime: make the pedal's active curve the active calibration's slot, so
   * the pedal runs the profile the editor shows.
   */
  async #syncInitialProfile(): Promise<void> {
    if (this.#initialSyncDone || this.#initialSyncRunning || !this.#mounted) return;
    const state = this.store.state;
    if (state.connectionStatus !== "connected" || !state.compatibility?.ok || state.config === null) return;
    this.#initialSyncRunning = true;
    const slot = state.activeHardwareSlot;
    try {
      if (!Number.isInteger(slot) || slot < 1 || slot > SLOT_COUNT) throw new Error(`slot ${slot} is not a preset slot`);
      const curve = await this.#pedal.readActiveCurve();
      if (curve === slot) {
        log.info(`Initial profile sync: the active curve slot is already ${slot}, nothing to write`);
      } else {
        log.info(`Initial profile sync: the active curve slot is ${curve}, setting it to preset ${slot}`);
        await this.#pedal.setActivePreset(slot);
      }
      this.#initialSyncDone = true;
    } catch (error) {
      log.error("Failed to perform initial profile sync:", error);
      return;
    } finally {
      this.#initialSyncRunning = false;
    }
    // Also when nothing was written: the pedal's active curve is checked on the slot either way.
    await sleep(this.#host, 30);
    try {
      const curve = await this.#pedal.readActiveCurve();
      if (curve !== slot) log.error(`The pedal didn't keep the initial sync: its active curve is ${curve}, not ${slot}.`);
    } catch (error) {
      log.error("Failed to read back the active curve after the initial sync:", error);
    }
  }
}
