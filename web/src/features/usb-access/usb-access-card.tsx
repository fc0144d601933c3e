import { AlertTriangleIcon, CheckCircle2Icon, Loader2Icon } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { RULE_STATE_TEXT, usbAccessStatus, type UsbAccessStatus } from "@/features/usb-access/usb-access";
import { UsbAccessButton } from "@/features/usb-access/usb-access-button";
import { errorText } from "@/lib/errors";

/** "USB access" of System & Diagnostics on Linux: whether the rule is in place, and a way to add it. */
export function UsbAccessCard({ className }: { className?: string }) {
  const [status, setStatus] = useState<UsbAccessStatus | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  const ask = useCallback(
    () =>
      usbAccessStatus().then(
        (answer) => {
          setStatus(answer);
          setFailure(null);
        },
        (error: unknown) => setFailure(errorText(error)),
      ),
    [],
  );

  useEffect(() => {
    void ask();
  }, [ask]);

  const state = status?.ruleState;
  return (
    <Card data-testid="usb-access-card" className={className}>
      <CardHeader>
        <CardTitle>USB access</CardTitle>
        <CardDescription>
          Linux needs a rule before the app can open the pedal: for its settings and for firmware updates.
        </CardDescription>
      </CardHeader>
      <CardContent className="flex flex-col items-start gap-4">
        {failure ? (
          <p role="alert" className="text-sm text-destructive">
            {failure}
          </p>
        ) : !status ? (
          <Loader2Icon aria-label="Checking" className="size-5 animate-spin text-muted-foreground" />
        ) : (
          <p data-testid="usb-access-state" data-state={state} className="flex items-start gap-2 text-sm">
            {state === "current" ? (
              <CheckCircle2Icon className="mt-0.5 size-4 shrink-0 text-green-600 dark:text-green-400" />
            ) : (
              <AlertTriangleIcon className="mt-0.5 size-4 shrink-0 text-amber-600 dark:text-amber-400" />
            )}
            <span>{RULE_STATE_TEXT[status.ruleState]}</span>
          </p>
        )}
        {status && state !== "current" && (
          <UsbAccessButton
            label={state === "outdated" ? "Update access" : "Allow access to the pedal"}
            onInstalled={() => void ask()}
          />
        )}
      </CardContent>
    </Card>
  );
}
