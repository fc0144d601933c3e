/** The Linux rule that lets this user open the pedal: its status, its install and what they say. */
import { invoke as pageInvoke, type Invoke, type RuleState, type UsbAccessOutcome, type UsbAccessStatus } from "@/lib/shell";

export type { RuleState, UsbAccessOutcome, UsbAccessStatus };

export const RULE_PATH = "/etc/udev/rules.d/70-hvn-duziro.rules";

export function checkedUsbAccessStatus(answer: unknown): UsbAccessStatus {
  if (answer !== null && typeof answer === "object") {
    const a = answer as Record<string, unknown>;
    if (
      (a.ruleState === "none" || a.ruleState === "current" || a.ruleState === "outdated") &&
      typeof a.rule === "string" &&
      typeof a.manualCommands === "string"
    ) {
      return {
        ruleState: a.ruleState,
        rule: a.rule,
        manualCommands: a.manualCommands,
        pedal: a.pedal !== null && typeof a.pedal === "object" ? (a.pedal as UsbAccessStatus["pedal"]) : null,
      };
    }
  }
  throw new Error(`Unexpected USB access status ${JSON.stringify(answer)}`);
}

export function checkedUsbAccessOutcome(answer: unknown): UsbAccessOutcome {
  if (answer !== null && typeof answer === "object") {
    const { outcome, detail } = answer as Record<string, unknown>;
    if (typeof outcome === "string") return { outcome, detail: typeof detail === "string" ? detail : null };
  }
  throw new Error(`Unexpected USB access outcome ${JSON.stringify(answer)}`);
}

/** Whether the rule is in place and whether this user can open the pedal. */
export async function usbAccessStatus(invoke: Invoke = pageInvoke): Promise<UsbAccessStatus> {
  return checkedUsbAccessStatus(await invoke("usb_access_status"));
}

/**
 * Whether this user can open the pedal over USB for a firmware update: resolves when it can,
 * rejects with a flash error of code "noAccess" when the rule is missing.
 */
export async function usbAccessPreflight(invoke: Invoke = pageInvoke): Promise<void> {
  await invoke("usb_access_preflight");
}

/** Installs the rule through the administrator prompt. */
export async function installUsbAccess(invoke: Invoke = pageInvoke): Promise<UsbAccessOutcome> {
  return checkedUsbAccessOutcome(await invoke("install_usb_access"));
}

export const RULE_STATE_TEXT: Record<RuleState, string> = {
  current: "Access to HVN pedals is set up.",
  outdated: "Access to HVN pedals is set up with an older rule. Update it so games see the pedals as a controller.",
  none: "Access to HVN pedals isn't set up. The app can't open the pedal without it.",
};

export interface OutcomeText {
  text: string;
  success: boolean;
  /** The terminal commands are offered as the way forward. */
  showCommands: boolean;
}

/** What the dialog says after an install attempt. */
export function outcomeText({ outcome, detail }: UsbAccessOutcome): OutcomeText {
  switch (outcome) {
    case "installed":
      return {
        text: "Access is set up. If the pedal still can't be opened, unplug it and plug it back in.",
        success: true,
        showCommands: false,
      };
    case "cancelled":
      return { text: "Access wasn't set up: the password prompt was cancelled.", success: false, showCommands: false };
    case "notAllowed":
      return {
        text: `Linux didn't allow it: the password wasn't accepted, or no password prompt could be shown (${detail ?? ""}). You can run the commands below in a terminal instead.`,
        success: false,
        showCommands: true,
      };
    case "noPkexec":
      return {
        text: "This Linux has no pkexec, so the app can't ask for the password. Run the commands below in a terminal instead.",
        success: false,
        showCommands: true,
      };
    default:
      return {
        text: `Setting up access failed (${detail ?? ""}). You can run the commands below in a terminal instead.`,
        success: false,
        showCommands: true,
      };
  }
}
