import { useCallback, useEffect, useRef, useState } from "react";
import type { PedalKind } from "@/features/configurator";
import { usableRadius } from "@/features/mechanism";
import { isRecord, type JsonRecord } from "@/lib/records";

const pathKey = (pedal: PedalKind) => `hvnBetaSession.${pedal}.reference`;
const radiusKey = (pedal: PedalKind) => `hvnBetaSession.${pedal}.referenceRadius`;

function read(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function readRadius(pedal: PedalKind): number | null {
  try {
    return usableRadius(JSON.parse(read(radiusKey(pedal)) ?? "null"));
  } catch {
    return null;
  }
}

const chartPath = (response: JsonRecord | null) => (isRecord(response?.chart) && typeof response.chart.allPath === "string" ? response.chart.allPath : null);
const radiusOf = (response: JsonRecord | null) => usableRadius(isRecord(response?.travel) ? response.travel.footRadiusMm : null);

/** One pedal's reference curve: set from the shown answer, kept in local storage. */
export function useReferenceCurve(pedal: PedalKind, response: JsonRecord | null) {
  const [reference, setReference] = useState<{ path: string | null; radius: number | null }>(() => ({
    path: read(pathKey(pedal)),
    radius: readRadius(pedal),
  }));
  const [justSet, setJustSet] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  // The first answer becomes the reference by itself while none is stored.
  const path = chartPath(response);
  if (reference.path === null && path !== null) setReference({ path, radius: radiusOf(response) });

  useEffect(() => {
    try {
      if (reference.path !== null) window.localStorage.setItem(pathKey(pedal), reference.path);
      window.localStorage.setItem(radiusKey(pedal), JSON.stringify(reference.radius));
    } catch {
      // The reference then lasts while the page is open.
    }
  }, [pedal, reference]);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  const set = useCallback(() => {
    const p = chartPath(response);
    if (p === null) return;
    setReference({ path: p, radius: radiusOf(response) });
    setJustSet(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setJustSet(false), 900);
  }, [response]);

  return { ...reference, set, justSet, canSet: path !== null };
}
