export { StartScreen, type UsbAccessButtonComponent } from "@/features/start/start-screen";
export {
  AUTOCONNECT_KEY,
  NOT_FOUND_TEXT,
  StartController,
  usbAccessMissing,
  type StartHost,
  type StartState,
} from "@/features/start/start-controller";
