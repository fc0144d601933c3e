export {
  checkedUsbAccessOutcome,
  checkedUsbAccessStatus,
  installUsbAccess,
  outcomeText,
  RULE_PATH,
  RULE_STATE_TEXT,
  type RuleState,
  type UsbAccessOutcome,
  type UsbAccessStatus,
  usbAccessPreflight,
  usbAccessStatus,
} from "@/features/usb-access/usb-access";
export {
  checkUsbDrivers,
  installUsbDrivers,
  installWinUsbDriver,
  type InstallerEvent,
  type UsbDriverStatus,
} from "@/features/usb-access/usb-drivers";
export { UsbAccessButton } from "@/features/usb-access/usb-access-button";
export { UsbAccessCard } from "@/features/usb-access/usb-access-card";
export { UsbAccessDialog } from "@/features/usb-access/usb-access-dialog";
