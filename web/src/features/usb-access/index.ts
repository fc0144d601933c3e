export {
  checkedUsbAccessOutcome,
  checkedUsbAccessStatus,
  outcomeText,
  RULE_PATH,
  RULE_STATE_TEXT,
  type RuleState,
  type UsbAccessOutcome,
  type UsbAccessStatus,
} from "@/features/usb-access/usb-access";
export { UsbAccessButton } from "@/features/usb-access/usb-access-button";
export { UsbAccessCard } from "@/features/usb-access/usb-access-card";
export { UsbAccessDialog } from "@/features/usb-access/usb-access-dialog";
