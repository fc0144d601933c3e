/** Which of the wizard's channels read as a pedal, and which count as plugged in, as React state. */
import { useEffect, useRef, useState } from "react";
import { isPedalReading } from "@/features/brake";
import type { RawValues } from "@/features/pedal";
import { PresenceTracker, type WizardChannel } from "@/features/wizard/wizard-logic";

export function useChannelPresence(
  rawValues: RawValues,
  connected: boolean,
  lowCheck: boolean,
): { valid: Record<WizardChannel, boolean>; present: Record<WizardChannel, boolean>; linking: boolean } {
  const valid: Record<WizardChannel, boolean> = {
    ch1: isPedalReading(rawValues.ch1, lowCheck),
    ch2: isPedalReading(rawValues.ch2, lowCheck),
    ch3: isPedalReading(rawValues.ch3, lowCheck),
  };
  const [tracker] = useState(() => new PresenceTracker(valid, connected));
  // Every publication is a new object: the one the tracker saw last tells a fresh one.
  const seen = useRef(rawValues);
  const [, setTick] = useState(0);
  const { ch1: valid1, ch2: valid2, ch3: valid3 } = valid;
  useEffect(() => {
    const now = performance.now();
    const fresh = seen.current !== rawValues;
    seen.current = rawValues;
    const changed = tracker.update({ ch1: valid1, ch2: valid2, ch3: valid3 }, connected, now, fresh);
    // Shown from the next render: at once when something changed, else when a waiting channel counts.
    const wait = changed ? 0 : tracker.nextChangeIn(now);
    if (wait === null) return;
    const timer = window.setTimeout(() => setTick((n) => n + 1), wait);
    return () => window.clearTimeout(timer);
  }, [tracker, rawValues, connected, valid1, valid2, valid3]);
  return { valid, present: tracker.snapshot(), linking: tracker.linking };
}
