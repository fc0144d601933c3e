/** Puts the diagnostics together: versions, both logs and a dump of the pedal, all masked. */
import { createMasker } from "@/features/diagnostics/masking";
import { supportCode } from "@/features/diagnostics/support-code";
import type { Diagnostics, PedalPart } from "@/features/diagnostics/upload";
import { pedalCalls, sendCall, type PedalCall } from "@/features/telemetry";
import { errorText } from "@/lib/errors";
import type { CommandName, Invoke, SystemLogText } from "@/lib/shell";

export type { SystemLogText };

const SLOTS = 10;

export interface CollectHost {
  invoke: Invoke;
  appVersion: () => Promise<string>;
  /** The page's own log as text. */
  frontendLog: () => string;
  now: () => Date;
}

export interface PedalFacts {
  connected: boolean;
  firmwareVersion: string | null;
}

function checkedSystemLog(answer: unknown): SystemLogText {
  if (answer !== null && typeof answer === "object") {
    const a = answer as Record<string, unknown>;
    const textOrNull = (v: unknown) => (typeof v === "string" ? v : null);
    if (typeof a.text === "string" && typeof a.os === "string" && typeof a.osVersion === "string") {
      return {
        text: a.text,
        shortened: a.shortened === true,
        home: textOrNull(a.home),
        user: textOrNull(a.user),
        os: a.os,
        osVersion: a.osVersion,
      };
    }
  }
  throw new Error(`Unexpected system log answer ${JSON.stringify(answer)}`);
}

/** Reads the pedal, one read at a time; each failure leaves null and a line in failedReads. */
export async function readPedalDump(host: CollectHost): Promise<{ uid: string | null; settings: string }> {
  const failedReads: string[] = [];
  // The pedal's answers go into the dump as they came, unchecked.
  const read = async <C extends CommandName>(call: PedalCall<C>): Promise<unknown> => {
    try {
      return await sendCall(host.invoke, call);
    } catch (error) {
      const [args] = call.args;
      failedReads.push(`${call.cmd}${args ? ` ${JSON.stringify(args)}` : ""}: ${errorText(error)}`);
      return null;
    }
  };
  const uid = await read(pedalCalls.readDeviceUid());
  const readAt = host.now().toISOString();
  const activeCalibration = await read(pedalCalls.readActiveCalibration());
  const activeCurve = await read(pedalCalls.readActiveCurve());
  const brakeZero = await read(pedalCalls.readBrakeZero());
  const inputResponse = await read(pedalCalls.readInputResponse());
  const slots = [];
  for (let slot = 1; slot <= SLOTS; slot++) {
    const name = await read(pedalCalls.readPresetName(slot));
    const calibration = await read(pedalCalls.readCalibration(slot));
    const curve = await read(pedalCalls.readCurves(slot));
    slots.push({ slot, name, calibration, curve });
  }
  const settings = JSON.stringify(
    { readAt, activeCalibration, activeCurve, brakeZero, inputResponse, slots, failedReads },
    null,
    1,
  );
  return { uid: typeof uid === "string" ? uid : null, settings };
}

/** Collects everything for the dialog; fails only when the system log can't be had. */
export async function collectDiagnostics(host: CollectHost, pedal: PedalFacts): Promise<Diagnostics> {
  const systemLog = checkedSystemLog(await host.invoke("support_system_log"));
  let appVersion = "";
  try {
    appVersion = await host.appVersion();
  } catch (error) {
    console.warn("[Diagnostics] No app version:", error);
  }
  let pedalPart: PedalPart | null = null;
  const mask = createMasker(systemLog);
  if (pedal.connected) {
    const dump = await readPedalDump(host);
    if (dump.uid !== null) pedalPart = { supportCode: supportCode(dump.uid), settings: mask(dump.settings) };
  }
  return {
    versions: {
      appVersion,
      buildKind: "customer",
      os: systemLog.os,
      osVersion: systemLog.osVersion,
      firmwareVersion: pedal.connected ? pedal.firmwareVersion : null,
    },
    frontendLog: mask(host.frontendLog()),
    systemLog: mask(systemLog.text),
    pedal: pedalPart,
  };
}
