/** The Windows USB drivers that firmware updates need: their check and their installers. */
import { invoke as pageInvoke, type Channel, type InstallerEvent, type Invoke, type UsbDriverStatus } from "@/lib/shell";

export type { InstallerEvent, UsbDriverStatus };

export function checkedUsbDriverStatus(answer: unknown): UsbDriverStatus {
  if (answer !== null && typeof answer === "object") {
    const { needed, runtime, updateMode } = answer as Record<string, unknown>;
    if (typeof needed === "boolean" && typeof runtime === "boolean" && typeof updateMode === "boolean") {
      return { needed, runtime, updateMode };
    }
  }
  throw new Error(`Unexpected USB driver status ${JSON.stringify(answer)}`);
}

export async function checkUsbDrivers(invoke: Invoke = pageInvoke): Promise<UsbDriverStatus> {
  return checkedUsbDriverStatus(await invoke("check_usb_drivers"));
}

/** Installs the missing drivers (both with `reinstall`); the installer's steps arrive on `onEvent`. */
export async function installUsbDrivers(
  reinstall: boolean,
  onEvent: Channel<InstallerEvent>,
  invoke: Invoke = pageInvoke,
): Promise<UsbDriverStatus> {
  return checkedUsbDriverStatus(await invoke("install_usb_drivers", { reinstall, onEvent }));
}

/** Installs the driver of the boot loader; answers the installer's text. */
export async function installWinUsbDriver(invoke: Invoke = pageInvoke): Promise<string> {
  return String(await invoke("install_winusb_driver"));
}
