import { CheckIcon, CopyIcon } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Button } from "@/components/ui/button";

/**
 * Copies a text to the clipboard and reads "Copied" for `copiedMs` after (each copy starts the
 * time again). A refused copy goes to `onError` and, when the caller gives one, shows `refusal`
 * beside the button until the next copy.
 */
export function CopyButton({
  text,
  label = "Copy",
  copiedMs,
  refusal,
  onError,
}: {
  text: string;
  label?: string;
  copiedMs: number;
  refusal?: string;
  onError?: (error: unknown) => void;
}) {
  const [state, setState] = useState<"idle" | "copied" | "refused">("idle");
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const copy = () =>
    navigator.clipboard.writeText(text).then(
      () => {
        window.clearTimeout(timer.current);
        setState("copied");
        timer.current = window.setTimeout(() => setState("idle"), copiedMs);
      },
      (error: unknown) => {
        window.clearTimeout(timer.current);
        setState("refused");
        onError?.(error);
      },
    );
  const copied = state === "copied";
  return (
    <>
      <Button variant="outline" size="sm" data-slot="copy-button" onClick={() => void copy()}>
        {copied ? <CheckIcon /> : <CopyIcon />}
        {copied ? "Copied" : label}
      </Button>
      {state === "refused" && refusal !== undefined && <p className="text-sm text-destructive">{refusal}</p>}
    </>
  );
}
