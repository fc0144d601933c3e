import { useState } from "react";
import { Button } from "@/components/ui/button";
import { UsbAccessDialog } from "@/features/usb-access/usb-access-dialog";

/** Opens the USB access dialog; `onInstalled` hears of a successful install when it closes. */
export function UsbAccessButton({
  label = "Allow access to the pedal",
  onInstalled,
}: {
  label?: string;
  onInstalled?: () => void;
}) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <Button variant="outline" onClick={() => setOpen(true)}>
        {label}
      </Button>
      {open && (
        <UsbAccessDialog
          onClose={(installed) => {
            setOpen(false);
            if (installed) onInstalled?.();
          }}
        />
      )}
    </>
  );
}
