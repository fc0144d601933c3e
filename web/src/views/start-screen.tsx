import { StartScreen as StartScreenFrame } from "@/features/start";
import { UsbAccessButton } from "@/features/usb-access";

/** The start screen with the Linux USB-access setup offered after a failed connect. */
export function StartScreen() {
  return <StartScreenFrame UsbAccessButton={UsbAccessButton} />;
}
