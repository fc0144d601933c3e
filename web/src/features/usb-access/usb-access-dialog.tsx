import { ChevronDownIcon, ChevronRightIcon, Loader2Icon } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Button } from "@/components/ui/button";
import { CopyButton } from "@/components/ui/copy-button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import {
  installUsbAccess,
  outcomeText,
  RULE_PATH,
  usbAccessStatus,
  type OutcomeText,
  type UsbAccessStatus,
} from "@/features/usb-access/usb-access";
import { errorText } from "@/lib/errors";
import { loadPlatformInfo } from "@/lib/platform";

type Phase = "explain" | "running" | "done";

/**
 * "Allow access to the pedal": explains the rule, installs it through the back end's password
 * prompt and tells how it went. `onClose` hears whether the install succeeded.
 */
export function UsbAccessDialog({ onClose }: { onClose: (installed: boolean) => void }) {
  const [phase, setPhase] = useState<Phase>("explain");
  const [steamos, setSteamos] = useState(false);
  const [status, setStatus] = useState<UsbAccessStatus | null>(null);
  const [details, setDetails] = useState(false);
  const [result, setResult] = useState<OutcomeText | null>(null);
  const installed = useRef(false);

  useEffect(() => {
    let live = true;
    void loadPlatformInfo().then((info) => live && setSteamos(info.steamos));
    usbAccessStatus().then(
      (s) => live && setStatus(s),
      (error: unknown) => console.warn("[USB access] Status:", error),
    );
    return () => {
      live = false;
    };
  }, []);

  const install = async () => {
    setPhase("running");
    try {
      const outcome = await installUsbAccess();
      console.info(`[USB access] ${outcome.outcome}: ${outcome.detail ?? ""}`);
      const text = outcomeText(outcome);
      installed.current = text.success;
      setResult(text);
    } catch (error) {
      console.error("[USB access] Install failed:", error);
      setResult({ text: errorText(error), success: false, showCommands: true });
    }
    setPhase("done");
  };

  const close = () => onClose(installed.current);
  const running = phase === "running";

  return (
    <Dialog open onOpenChange={(open) => !open && !running && close()}>
      <DialogContent data-testid="usb-access-dialog" className="max-h-[90vh] overflow-y-auto sm:max-w-2xl">
        <DialogHeader>
          <DialogTitle>Allow access to the pedal</DialogTitle>
          <DialogDescription>
            Linux only lets programs open a USB device when a rule allows it. Without one, this app can&apos;t read or
            change your pedal&apos;s settings or update its firmware.
          </DialogDescription>
        </DialogHeader>
        <div className="flex min-w-0 flex-col gap-3 text-sm">
          <p>
            The app will add one small file, <code className="font-mono text-xs break-all">{RULE_PATH}</code>. It lets the
            person logged in at this computer use HVN pedals, and nothing else, and it lets games see the pedals as a game
            controller.
          </p>
          <p>Linux asks for the administrator password once.</p>
          <p>To undo it, delete that file.</p>
          {steamos && (
            <p>
              On SteamOS this is your own (deck) password, which SteamOS doesn&apos;t set by default. If you have none yet,
              open Konsole, run passwd and choose one, then try again.
            </p>
          )}
          <div>
            <Button variant="ghost" size="sm" className="-ml-2" aria-expanded={details} onClick={() => setDetails(!details)}>
              {details ? <ChevronDownIcon /> : <ChevronRightIcon />} Details
            </Button>
            {details && (
              <pre className="mt-1 max-h-48 overflow-auto rounded-md border bg-muted/40 p-2 font-mono text-xs whitespace-pre-wrap break-all">
                {status?.rule ?? "…"}
              </pre>
            )}
          </div>
          {running && (
            <p className="flex items-center gap-2 text-muted-foreground" role="status">
              <Loader2Icon className="size-4 animate-spin" /> Waiting for the administrator password…
            </p>
          )}
          {result && (
            <p
              data-testid="usb-access-result"
              role={result.success ? "status" : "alert"}
              className={result.success ? "text-green-600 dark:text-green-400" : "text-destructive"}
            >
              {result.text}
            </p>
          )}
          {result?.showCommands && status && (
            <div className="flex min-w-0 flex-col gap-2" data-testid="usb-access-commands">
              <pre className="max-h-48 max-w-full overflow-auto rounded-md border bg-muted/40 p-2 font-mono text-xs whitespace-pre">
                {status.manualCommands}
              </pre>
              <div>
                <CopyButton
                  text={status.manualCommands}
                  label="Copy the commands"
                  copiedMs={2_000}
                  onError={(error) => console.warn("[USB access] Copy failed:", error)}
                />
              </div>
              <p>Then unplug the pedal and plug it back in.</p>
            </div>
          )}
        </div>
        <DialogFooter>
          {phase === "done" ? (
            <Button onClick={close}>Close</Button>
          ) : (
            <>
              <Button variant="outline" disabled={running} onClick={close}>
                Cancel
              </Button>
              <Button disabled={running} onClick={() => void install()}>
                Continue
              </Button>
            </>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
