/** React bindings of the calibration logic: live captures and the signal state of a card. */
import { useCallback, useEffect, useRef, useState } from "react";
import { ReadingCapture, type CaptureSummary } from "@/features/calibration/capture";

/**
 * Captures the published readings of one channel: `reading` and `sample` (an object that is new
 * with every publication) come from the live telemetry.
 */
export function useReadingCapture(reading: number, sample: unknown) {
  const [capture] = useState(() => new ReadingCapture());
  // One run per publication: `sample` is new with each, even when this channel's reading is not.
  useEffect(() => {
    capture.add(reading);
  }, [capture, sample, reading]);
  return useCaptureRun(capture);
}

/**
 * Captures one channel of the live readings straight from their source: every publication is
 * added without a render. `subscribe` calls back at each publication, `read` answers its reading.
 */
export function useLiveReadingCapture(subscribe: (listener: () => void) => () => void, read: () => number) {
  const [capture] = useState(() => new ReadingCapture());
  const reader = useRef(read);
  useEffect(() => {
    reader.current = read;
  }, [read]);
  useEffect(() => subscribe(() => capture.add(reader.current())), [capture, subscribe]);
  return useCaptureRun(capture);
}

function useCaptureRun(capture: ReadingCapture) {
  const [capturing, setCapturing] = useState(false);
  useEffect(() => () => capture.cancel(), [capture]);

  const start = useCallback(async (): Promise<CaptureSummary> => {
    setCapturing(true);
    try {
      return await capture.start();
    } finally {
      if (!capture.running) setCapturing(false);
    }
  }, [capture]);
  return { capture: start, capturing };
}

/**
 * Whether a card shows its signal: it is lost `loseAfterMs` after the reading stops counting and
 * comes back `regainAfterMs` after it counts again (0: at once). One timer each way.
 */
export function useSignal(valid: boolean, loseAfterMs: number, regainAfterMs: number): boolean {
  const [shown, setShown] = useState(valid);
  const delay = valid ? regainAfterMs : loseAfterMs;
  // A change without delay shows in the same render, not one effect later.
  if (valid !== shown && delay <= 0) setShown(valid);
  useEffect(() => {
    if (valid === shown || delay <= 0) return;
    const timer = window.setTimeout(() => setShown(valid), delay);
    return () => window.clearTimeout(timer);
  }, [valid, shown, delay]);
  return delay <= 0 ? valid : shown;
}
