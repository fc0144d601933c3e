import { TriangleAlertIcon } from "lucide-react";
import { useEffect } from "react";
import { isRouteErrorResponse, Link, useRouteError } from "react-router";
import { Button } from "@/components/ui/button";
import { resetAppData } from "@/features/brake";
import { errorText } from "@/lib/errors";
import { SYSTEM_PATH } from "@/lib/paths";
import { cn } from "@/lib/utils";

const logged = new WeakSet<object>();
let lastLoggedValue: unknown = undefined;

/** Logs each failure once, even when the view is drawn again for it. */
function logOnce(error: unknown): void {
  if (error !== null && typeof error === "object") {
    if (logged.has(error)) return;
    logged.add(error);
  } else {
    if (Object.is(error, lastLoggedValue)) return;
    lastLoggedValue = error;
  }
  console.error("[App] A page failed to render:", error);
}

function messageOf(error: unknown): string {
  if (isRouteErrorResponse(error)) return `${error.status} ${error.statusText}`.trim();
  return errorText(error);
}

function reload(): void {
  window.location.reload();
}

function resetAndReload(): void {
  let local: Storage | null = null;
  let session: Storage | null = null;
  try {
    local = window.localStorage;
  } catch {
    // Refused storage holds nothing of ours.
  }
  try {
    session = window.sessionStorage;
  } catch {
    // As above.
  }
  resetAppData(
    local ?? { getItem: () => null, setItem: () => {}, removeItem: () => {} },
    session ?? { clear: () => {} },
  );
  reload();
}

/** Shown in place of a view that failed to render. */
export function PageErrorView({ inLayout = false }: { inLayout?: boolean }) {
  const error = useRouteError();

  useEffect(() => {
    logOnce(error);
  }, [error]);

  return (
    <div className={cn("flex w-full justify-center p-6", !inLayout && "min-h-svh items-center bg-background")}>
      <div
        role="alert"
        data-testid="page-error"
        className="flex w-full max-w-2xl flex-col gap-4 rounded-xl border border-destructive/50 bg-card p-6 text-card-foreground shadow-sm"
      >
        <div className="flex items-center gap-3 text-destructive">
          <TriangleAlertIcon className="size-5 shrink-0" />
          <h2 className="text-lg">This page couldn&apos;t be shown</h2>
        </div>
        <p className="text-sm text-muted-foreground">
          Something the app stored on this computer may be damaged or from another app version. Resetting the app
          data removes the brake setups and tables this app keeps for foot force and the Mechanical Setup page&apos;s
          unsaved state; the pedal&apos;s settings, the brake zeros, My setups and saved plots stay.
        </p>
        <pre
          data-testid="page-error-message"
          className="max-h-40 overflow-auto rounded-md bg-muted p-3 font-mono text-xs whitespace-pre-wrap break-words"
        >
          {messageOf(error)}
        </pre>
        <div className="flex flex-wrap gap-2">
          <Button variant="destructive" onClick={resetAndReload}>
            Reset app data
          </Button>
          {inLayout ? (
            <Button variant="outline" asChild>
              <Link to={SYSTEM_PATH}>System &amp; Diagnostics</Link>
            </Button>
          ) : (
            <Button variant="outline" onClick={reload}>
              Try again
            </Button>
          )}
        </div>
      </div>
    </div>
  );
}
