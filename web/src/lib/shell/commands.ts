/**
 * Every command of the back end with its arguments and its answer: `invoke` takes a command's
 * name only from this table, its arguments only in the form given here and answers the type
 * given here. The records are the back end's JSON as it sends and takes it; what arrives is
 * still checked where the page relies on its shape (answers come from outside the page's type
 * system). tests/lib/shell/command-table.test.ts holds this table against the back end's own list
 * (`hvn-invoke --commands`): the same names, each with the same argument keys, kinds and order.
 */
import type { Channel } from "@/lib/shell/channel";

/** A command without arguments: none, or an empty object. */
export type NoArgs = Record<string, never>;

// ---- the application -----------------------------------------------------------------------

export type PlatformOs = "windows" | "linux" | "macos";

export interface PlatformInfo {
  os: PlatformOs;
  steamos: boolean;
}

/** The server the app talks to. */
export interface ServerInfo {
  url: string | null;
  kind: "remote" | "none";
  problem: string | null;
}

/** What `save_file` writes; the extensions without dots. */
export interface SaveRequest {
  suggestedName: string;
  filterName: string;
  extensions: string[];
  contents: string;
}

// ---- the pedal ------------------------------------------------------------------------------

/** One HID interface of the pedal's maker. */
export interface HidDevice {
  vid: number;
  pid: number;
  manufacturer: string;
  product: string;
  serial_number: string;
}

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

/** A slot's three curves as they lie in the curve report: `accelerator` is the page's curve 0. */
export interface CurveConfig {
  report_id: number;
  accelerator: number[];
  brake: number[];
  clutch: number[];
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

export interface LiveValues {
  raw: RawValues;
  gamepad: GamepadValues;
}

/** The firmware-info report of the pedal; null stands for firmware 1.0.0. */
export interface FirmwareInfo {
  layout?: number;
  major: number;
  minor: number;
  patch: number;
  minAppMajor: number;
  minAppMinor: number;
  buildId?: string | null;
  signingKey?: string | null;
}

/** The pedal's foot-force table ("foot force mode"). */
export interface BrakeLinearization {
  enabled: boolean;
  /** Counts above the brake zero at which the table begins. */
  startCounts: number;
  /** Counts between two points. */
  stepCounts: number;
  tableId: number;
  /** Foot forces in hundredths of a kgf, never decreasing. */
  footCenti: number[];
}

/** The pedal's input filter: a built-in preset (0-2) or custom (255) with its three numbers. */
export interface InputResponse {
  preset: number;
  filterOrder: number;
  filterFs: number;
  /** Per channel: clutch, brake, throttle. */
  average: number[];
}

/** The sensor offsets the pedal measured at start, and how it got them. */
export interface ReadingReference {
  /** Per channel: clutch, brake, throttle. */
  offsets: number[];
  /** 0 not measured yet, 1 not needed, 2 measured, 3 bench values. */
  state: number;
}

// ---- firmware, USB drivers and USB access -----------------------------------------------------

export interface CatalogueEntry {
  version: string;
  buildId: string | null;
  channel: string;
  released: string;
  url: string;
  size: number;
  sha256: string;
  minApp: string;
  security: boolean;
  notes: string;
  signingKey?: string | null;
}

export interface WithdrawnEntry {
  version: string;
  buildId: string | null;
  sha256: string;
  date: string;
  reason: string;
}

export interface AppRelease {
  version: string;
  security: boolean;
  withdrawn: { date: string; reason: string } | null;
}

export interface FirmwareCatalogueView {
  entries: CatalogueEntry[];
  withdrawn: WithdrawnEntry[];
  apps: AppRelease[];
  outOfDate: boolean;
  betaReleases: boolean;
}

/** A checked firmware image. */
export interface ImageInfo {
  version: string;
  buildNum?: number;
  buildId: string | null;
  size: number;
  sha256: string;
  signingKey: string | null;
}

/** A message on `download_firmware`'s channel: bytes so far and in all. */
export interface DownloadProgress {
  received: number;
  total: number | null;
}

/** A message on `flash_firmware`'s channel. */
export type FlashEvent =
  | { kind: "stage"; stage: "detaching" | "writing" | "finishing" }
  | { kind: "progress"; percent: number }
  | { kind: "log"; line: string }
  | { kind: "retry" };

export interface UsbDriverStatus {
  needed: boolean;
  runtime: boolean;
  updateMode: boolean;
}

/** A message on `install_usb_drivers`' channel. */
export type InstallerEvent = { stage: "approval" } | { stage: "installing"; step: number; total: number };

export type RuleState = "none" | "current" | "outdated";

export interface UsbAccessStatus {
  ruleState: RuleState;
  rule: string;
  manualCommands: string;
  pedal: { mode?: string; hidraw: boolean | null; usb: boolean } | null;
}

export interface UsbAccessOutcome {
  outcome: string;
  detail: string | null;
}

// ---- the server's services --------------------------------------------------------------------

export interface StatsStatus {
  available: boolean;
  consent: boolean | null;
}

export interface StatsPedal {
  firmwareVersion: string;
  buildId: string | null;
}

/** How one flash of a listed firmware went, as the statistics record it. */
export interface FlashRecord {
  fromVersion: string;
  toVersion: string;
  imageSha256: string;
  result: string;
  step: string;
  durationSeconds: number;
  retried: boolean;
}

/** The support server's reply, passed on as it came. */
export interface SupportAnswer {
  status: number;
  body: string;
  retryAfter: number | null;
}

export interface SystemLogText {
  text: string;
  shortened: boolean;
  home: string | null;
  user: string | null;
  os: string;
  osVersion: string;
}

// ---- the application's own updates -------------------------------------------------------------

export interface VersionNotes {
  version: string;
  notes: string;
}

export interface UpdateOffer {
  version: string;
  channel: string;
  notes: string;
  notesByVersion: VersionNotes[];
  firmware: string | null;
  security: boolean;
  file: string;
  installable: boolean;
}

export type AppUpdateStatus =
  | { state: "idle" }
  | { state: "checking" }
  | { state: "upToDate" }
  | { state: "checkFailed"; why: string }
  | { state: "available"; offer: UpdateOffer }
  | { state: "downloading"; offer: UpdateOffer; done: number; total: number | null }
  | { state: "ready"; offer: UpdateOffer }
  | { state: "refused"; version: string }
  | { state: "failed"; offer: UpdateOffer; why: string }
  | { state: "manual"; offer: UpdateOffer; why: string; command: string | null };

export interface AfterUpdate {
  version: string;
  notes: string;
  notesByVersion: VersionNotes[];
  installed: boolean;
}

export type InstallKind = "nsis" | "appImage" | "deb" | "rpm";

export interface AppUpdateView {
  available: boolean;
  debug: boolean;
  kind: InstallKind | null;
  autoDownload: boolean;
  skipped: string | null;
  status: AppUpdateStatus;
  afterUpdate: AfterUpdate | null;
}

export interface ReleaseChannelsStatus {
  available: boolean;
  beta: boolean;
}

// ---- the table ----------------------------------------------------------------------------------

/** Each command: `args`, the object it takes (camelCase keys); `answer`, what it resolves with. */
export interface Commands {
  // the application
  server_info: { args: NoArgs; answer: ServerInfo };
  save_file: { args: SaveRequest; answer: string | null };
  platform_info: { args: NoArgs; answer: PlatformInfo };
  open_system_log_folder: { args: NoArgs; answer: null };

  // the pedal
  scan_for_devices: { args: NoArgs; answer: HidDevice[] };
  connect_device: { args: { vid: number; pid: number }; answer: string };
  read_live_values: { args: NoArgs; answer: LiveValues };
  read_device_uid: { args: NoArgs; answer: string };
  read_firmware_info: { args: NoArgs; answer: FirmwareInfo | null };
  read_reading_reference: { args: NoArgs; answer: ReadingReference | null };
  open_third_party_notices: { args: NoArgs; answer: null };
  read_calibration: { args: { slot: number }; answer: CalibrationConfig };
  write_calibration: { args: { slot: number; config: CalibrationConfig }; answer: string };
  read_active_calibration: { args: NoArgs; answer: number };
  set_active_calibration: { args: { slotId: number }; answer: string };
  read_preset_name: { args: { slotId: number }; answer: string };
  write_preset_name: { args: { slotId: number; name: string }; answer: string };
  read_curve: { args: { slot: number }; answer: CurveConfig };
  write_curve: { args: { slot: number; accelerator: number[]; brake: number[]; clutch: number[] }; answer: string };
  read_active_curve: { args: NoArgs; answer: number };
  /** Slot 0 selects the built-in linear curve. */
  set_active_preset: { args: { slotId: number }; answer: string };
  read_brake_zero: { args: NoArgs; answer: number };
  write_brake_zero: { args: { zeroRaw: number }; answer: string };
  read_brake_linearization: { args: NoArgs; answer: BrakeLinearization };
  write_brake_linearization: { args: { linearization: BrakeLinearization }; answer: string };
  read_input_response: { args: NoArgs; answer: InputResponse };
  write_input_response: { args: { response: InputResponse }; answer: string };

  // firmware, USB drivers and USB access
  fetch_firmware_catalogue: { args: NoArgs; answer: FirmwareCatalogueView };
  download_firmware: {
    args: { sha256: string; onProgress: Channel<DownloadProgress> };
    answer: { path: string; image: ImageInfo };
  };
  /** This build refuses it; the page does not call it. */
  inspect_firmware_file: { args: { path: string }; answer: ImageInfo };
  /** Rejects with a FlashError. */
  flash_firmware: { args: { path: string; allowOtherKey: boolean; onEvent: Channel<FlashEvent> }; answer: null };
  wait_for_pedal: { args: { timeoutMs: number }; answer: boolean };
  install_winusb_driver: { args: NoArgs; answer: string };
  check_usb_drivers: { args: NoArgs; answer: UsbDriverStatus };
  install_usb_drivers: { args: { reinstall: boolean; onEvent: Channel<InstallerEvent> }; answer: UsbDriverStatus };
  usb_access_status: { args: NoArgs; answer: UsbAccessStatus };
  install_usb_access: { args: NoArgs; answer: UsbAccessOutcome };
  /** Rejects with a FlashError of code "noAccess". */
  usb_access_preflight: { args: NoArgs; answer: null };

  // the server's services
  fetch_notices: { args: NoArgs; answer: unknown[] };
  support_status: { args: NoArgs; answer: { available: boolean } };
  support_system_log: { args: NoArgs; answer: SystemLogText };
  support_send: { args: { body: string }; answer: SupportAnswer };
  support_delete: { args: { code: string; deleteKey: string }; answer: SupportAnswer };
  shares_available: { args: NoArgs; answer: boolean };
  /** The share commands reject with a ShareError {kind, message, retryAfter}. */
  share_create: { args: { kind: string; pedal?: string | null; name: string; content: unknown }; answer: unknown };
  share_open: { args: { code: string }; answer: unknown };
  share_delete: { args: { code: string; deleteKey: string }; answer: null };
  stats_status: { args: NoArgs; answer: StatsStatus };
  stats_set_consent: { args: { on: boolean }; answer: null };
  stats_set_pedal: { args: { pedal?: StatsPedal | null }; answer: null };
  stats_record_flash: { args: { record: FlashRecord }; answer: null };

  // the application's own updates and the release channels
  app_update_state: { args: NoArgs; answer: AppUpdateView };
  app_update_check_now: { args: NoArgs; answer: AppUpdateView };
  app_update_download: { args: NoArgs; answer: null };
  app_update_cancel: { args: NoArgs; answer: null };
  app_update_restart: { args: NoArgs; answer: null };
  app_update_set_auto_download: { args: { on: boolean }; answer: AppUpdateView };
  app_update_skip: { args: { version?: string | null }; answer: AppUpdateView };
  app_update_after_shown: { args: NoArgs; answer: null };
  release_channels_status: { args: NoArgs; answer: ReleaseChannelsStatus };
  set_beta_releases: { args: { on: boolean }; answer: null };
}

export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]["args"];
export type CommandAnswer<C extends CommandName> = Commands[C]["answer"];

/** The arguments after the name: left out for a command without any. */
export type InvokeArgs<C extends CommandName> = NoArgs extends CommandArgs<C>
  ? [args?: CommandArgs<C>]
  : [args: CommandArgs<C>];

/** `invoke`'s type, for the hosts that take it (tests hand in their own). */
export type Invoke = <C extends CommandName>(cmd: C, ...args: InvokeArgs<C>) => Promise<CommandAnswer<C>>;
