/**
 * What a firmware run needs of the dashboard while it lasts, whichever view is shown: the pedal's
 * connection as the telemetry provider sees it (with the last firmware known while the pedal is
 * away), the USB access dialog that the Linux preflight asks for, and the statistics that a
 * finished run reports to.
 */
import { useEffect, useSyncExternalStore } from "react";
import type { PedalFirmware } from "@/features/pedal";
import type { FlashHost } from "@/features/firmware/flash-run";
import { flashRecordOf, recordFlash } from "@/features/stats";
import { UsbAccessDialog } from "@/features/usb-access";

interface PedalWatch {
  connectionStatus: string;
  firmware: PedalFirmware | null;
  /** The last description the pedal gave; kept while it is away during an update. */
  lastKnown: PedalFirmware | null;
  usbAccessAsked: boolean;
}

type Listener = () => void;

let watch: PedalWatch = { connectionStatus: "disconnected", firmware: null, lastKnown: null, usbAccessAsked: false };
let answerUsbAccess: ((installed: boolean) => void) | null = null;
let telemetry: Pick<FlashHost, "pauseHardware" | "resumeHardware"> = {
  pauseHardware: () => {},
  resumeHardware: () => {},
};
const listeners = new Set<Listener>();

function setWatch(change: Partial<PedalWatch>): void {
  watch = { ...watch, ...change };
  for (const listener of listeners) listener();
}

const subscribe = (listener: Listener) => {
  listeners.add(listener);
  return () => listeners.delete(listener);
};
const getWatch = () => watch;

export function usePedalWatch(): PedalWatch {
  return useSyncExternalStore(subscribe, getWatch);
}

/** Resolves with the firmware once the pedal is connected and described, or null after `timeoutMs`. */
function waitForConnected(timeoutMs: number): Promise<PedalFirmware | null> {
  return new Promise((resolve) => {
    const check = () => {
      if (watch.connectionStatus === "connected" && watch.firmware) {
        done(watch.firmware);
      }
    };
    const timer = setTimeout(() => done(null), timeoutMs);
    const unsubscribe = subscribe(check);
    function done(firmware: PedalFirmware | null) {
      clearTimeout(timer);
      unsubscribe();
      resolve(firmware);
    }
    check();
  });
}

function openUsbAccess(): Promise<boolean> {
  return new Promise((resolve) => {
    answerUsbAccess?.(false);
    answerUsbAccess = resolve;
    setWatch({ usbAccessAsked: true });
  });
}

/** The parts of a run's host that the dashboard provides. */
export const dashboardFlashHost: Pick<
  FlashHost,
  "pauseHardware" | "resumeHardware" | "waitForConnected" | "openUsbAccess" | "sleep" | "recordFlash"
> = {
  pauseHardware: () => telemetry.pauseHardware(),
  resumeHardware: () => telemetry.resumeHardware(),
  waitForConnected,
  openUsbAccess,
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  recordFlash: (outcome) => recordFlash(flashRecordOf(outcome)),
};

export interface BridgeTelemetry {
  connectionStatus: string;
  firmware: PedalFirmware | null;
  pauseHardware: () => void;
  resumeHardware: () => void;
}

/**
 * Mounted once by the dashboard layout, which hands in the telemetry provider's values (this
 * feature is below telemetry and doesn't reach up to it).
 */
export function FirmwareRunBridge({ telemetry: current }: { telemetry: BridgeTelemetry }) {
  const { connectionStatus, firmware, pauseHardware, resumeHardware } = current;
  const { usbAccessAsked } = usePedalWatch();
  useEffect(() => {
    telemetry = { pauseHardware, resumeHardware };
  }, [pauseHardware, resumeHardware]);
  useEffect(() => {
    setWatch({ connectionStatus, firmware, lastKnown: firmware ?? watch.lastKnown });
  }, [connectionStatus, firmware]);
  useEffect(
    () => () => {
      // Leaving the dashboard: no run can hear the dialog any more.
      answerUsbAccess?.(false);
      answerUsbAccess = null;
      setWatch({ usbAccessAsked: false });
    },
    [],
  );
  if (!usbAccessAsked) return null;
  return (
    <UsbAccessDialog
      onClose={(installed) => {
        const answer = answerUsbAccess;
        answerUsbAccess = null;
        setWatch({ usbAccessAsked: false });
        answer?.(installed);
      }}
    />
  );
}
