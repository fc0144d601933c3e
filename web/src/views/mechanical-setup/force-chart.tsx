/** Foot force against travel, drawn from the solver's chart paths in a 620 x 520 box. */
import { useId, useLayoutEffect, useRef } from "react";
import { pathData } from "@/features/mechanism";
import { isFiniteNumber, isRecord, type JsonRecord } from "@/lib/records";

export const PLOT = { left: 58, right: 600, top: 22, bottom: 470 } as const;
const VIEW_WIDTH = 620;
/** The labels' size in the view box, and the least size on screen they may shrink to (CSS px). */
const LABEL_UNITS = 11;
const LEAST_LABEL_PX = 9;

/**
 * The labels' size in view-box units for a chart drawn `width` CSS pixels wide: 11, or as much
 * more as keeps them at 9 pixels on screen where the chart is drawn smaller than its view box.
 */
const labelUnits = (width: number) => Math.max(LABEL_UNITS, (LEAST_LABEL_PX * VIEW_WIDTH) / width);

/**
 * A ref for the chart that keeps its labels legible whatever width its column gives it. The size
 * goes straight onto the element as the observer reports each new width, before that width is
 * painted, without rendering the chart again.
 */
function useLegibleLabels() {
  const ref = useRef<SVGSVGElement>(null);
  useLayoutEffect(() => {
    const svg = ref.current;
    if (!svg || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(([entry]) => {
      const width = entry?.contentRect.width ?? 0;
      // A hidden tab has no width: its labels keep the size they had.
      if (width > 0) svg.style.setProperty("--ms-label-size", `${labelUnits(width)}px`);
    });
    observer.observe(svg);
    return () => observer.disconnect();
  }, []);
  return ref;
}

export interface ForceChartProps {
  response: JsonRecord | null;
  frame: JsonRecord | null;
  travel: number;
  ticks: readonly number[];
  xEndLabel: string;
  xTitle: string;
  yTitle?: string;
  reference?: string | null;
  /** Stretch of the reference along travel (foot radius ratio while travel is in mm). */
  referenceStretch?: number;
  /** Brake: forces below this start of Foot force range show dashed. */
  deadZoneKgf?: number | null;
}

/** The top of the force axis: the last tick, 1 when there is none or it is 0. */
export function axisTop(ticks: readonly number[]): number {
  const last = ticks[ticks.length - 1];
  return isFiniteNumber(last) && last !== 0 ? last : 1;
}

export const tickY = (value: number, top: number) => PLOT.bottom - (value / top) * (PLOT.bottom - PLOT.top);

export function ForceChart({
  response,
  frame,
  travel,
  ticks,
  xEndLabel,
  xTitle,
  yTitle = "Foot force (kgf)",
  reference = null,
  referenceStretch = 1,
  deadZoneKgf = null,
}: ForceChartProps) {
  const id = useId().replace(/:/g, "");
  const svg = useLegibleLabels();
  const chart = isRecord(response?.chart) ? response.chart : {};
  const scale = isRecord(chart.scale) ? chart.scale : {};
  const valid = response?.validGeometry === true;
  const top = axisTop(ticks.filter(isFiniteNumber));
  const safe = pathData(chart.safePath);
  const danger = pathData(chart.dangerPath);
  const referencePath = pathData(reference);
  const yMax = isFiniteNumber(chart.yMaxKgf) ? chart.yMaxKgf : top;
  const scaled = isFiniteNumber(scale.x0) && isFiniteNumber(scale.xPerDeg) && isFiniteNumber(scale.y0) && isFiniteNumber(scale.yPerKgf);
  const yOf = (kgf: number) => (scaled ? (scale.y0 as number) + kgf * (scale.yPerKgf as number) : null);

  let point: { x: number; y: number } | null = null;
  if (valid && scaled && frame && isFiniteNumber(frame.footKgf)) {
    const force = Math.min(yMax, Math.max(0, frame.footKgf));
    point = { x: (scale.x0 as number) + travel * (scale.xPerDeg as number), y: yOf(force) as number };
  }
  let deadLine: number | null = null;
  if (valid && deadZoneKgf !== null && isFiniteNumber(deadZoneKgf)) {
    const y = deadZoneKgf <= 0 ? (scaled ? (scale.y0 as number) : null) : yOf(deadZoneKgf);
    if (y !== null && y > PLOT.top) deadLine = Math.min(y, PLOT.bottom);
  }

  const curves = (dashed: boolean) => (
    <>
      {safe && <path className="ms-curve-safe" d={safe} strokeDasharray={dashed ? "7 6" : undefined} />}
      {danger && <path className="ms-curve-danger" d={danger} strokeDasharray={dashed ? "7 6" : undefined} />}
    </>
  );

  return (
    <svg ref={svg} className="ms-chart" viewBox="0 0 620 520" role="img" aria-label={`${yTitle} against ${xTitle}`} data-testid="force-chart">
      <defs>
        <clipPath id={`${id}-ref`}>
          <rect x={58} y={0} width={542} height={520} />
        </clipPath>
        {deadLine !== null && (
          <>
            <clipPath id={`${id}-live`}>
              <rect x={0} y={0} width={620} height={deadLine} />
            </clipPath>
            <clipPath id={`${id}-dead`}>
              <rect x={0} y={deadLine} width={620} height={520 - deadLine} />
            </clipPath>
          </>
        )}
      </defs>
      <line className="ms-axis" x1={58} y1={470} x2={600} y2={470} />
      <line className="ms-axis" x1={58} y1={22} x2={58} y2={470} />
      {ticks.map((tick, i) => {
        const y = tickY(tick, top);
        return (
          <g key={`${tick}-${i}`}>
            {i > 0 && i < ticks.length - 1 && <line className="ms-guide" x1={58} x2={600} y1={y} y2={y} strokeDasharray="4 5" />}
            <text className="ms-label" x={50} y={y + 4} textAnchor="end">
              {tick}
            </text>
          </g>
        );
      })}
      <text className="ms-label" x={58} y={489}>
        0
      </text>
      <text className="ms-label" x={584} y={489} textAnchor="end">
        {xEndLabel}
      </text>
      <text className="ms-label" x={329} y={508} textAnchor="middle">
        {xTitle}
      </text>
      <text className="ms-label" x={14} y={246} textAnchor="middle" transform="rotate(-90 14 246)">
        {yTitle}
      </text>
      {referencePath && (
        <path
          className="ms-reference"
          d={referencePath}
          data-testid="reference-curve"
          transform={referenceStretch !== 1 ? `translate(58 0) scale(${referenceStretch} 1) translate(-58 0)` : undefined}
          clipPath={referenceStretch !== 1 ? `url(#${id}-ref)` : undefined}
        />
      )}
      {deadLine === null ? (
        curves(false)
      ) : (
        <>
          <g clipPath={`url(#${id}-live)`}>{curves(false)}</g>
          <g clipPath={`url(#${id}-dead)`} data-testid="dead-zone">
            {curves(true)}
          </g>
        </>
      )}
      {point && <circle className="ms-point" cx={point.x} cy={point.y} r={5} data-testid="force-point" />}
    </svg>
  );
}
