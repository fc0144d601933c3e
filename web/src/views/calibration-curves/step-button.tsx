import { useEffect, useRef, useState, type ReactNode } from "react";
import { Button } from "@/components/ui/button";
import { HoldRepeat } from "@/features/calibration";

/**
 * A button that steps once when pressed and keeps stepping, ever faster, while held. The hold
 * ends on release, on leaving, on a cancelled or lost pointer, when the button is disabled, when
 * the window loses the focus and on unmount.
 */
export function StepButton({
  onStep,
  disabled,
  label,
  children,
}: {
  onStep: (multiplier: number) => void;
  disabled?: boolean;
  label: string;
  children: ReactNode;
}) {
  const [hold] = useState(() => new HoldRepeat());
  const stepRef = useRef(onStep);
  useEffect(() => {
    stepRef.current = onStep;
  }, [onStep]);

  useEffect(() => {
    if (disabled) hold.stop();
  }, [disabled, hold]);
  useEffect(() => {
    const stop = () => hold.stop();
    window.addEventListener("blur", stop);
    return () => {
      window.removeEventListener("blur", stop);
      hold.stop();
    };
  }, [hold]);

  const stop = () => hold.stop();
  return (
    <Button
      variant="outline"
      size="icon"
      className="size-8 touch-none"
      aria-label={label}
      disabled={disabled}
      onPointerDown={(event) => {
        if (event.button !== 0) return;
        event.currentTarget.setPointerCapture?.(event.pointerId);
        hold.start((multiplier) => stepRef.current(multiplier));
      }}
      onPointerUp={stop}
      onPointerLeave={stop}
      onPointerCancel={stop}
      onLostPointerCapture={stop}
      onKeyDown={(event) => {
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          if (!event.repeat) stepRef.current(1);
        }
      }}
    >
      {children}
    </Button>
  );
}
