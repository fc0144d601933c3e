import { chartY, type ForceAxis, type PlotPoint, type SavedPlot } from "@/views/travel-analyzer/travel-model";

const GRID = [10, 20, 30, 40, 50, 60, 70, 80, 90];
const TRAVEL_TICKS = [0, 25, 50, 75, 100];
const FORCE_TICKS = [1, 0.75, 0.5, 0.25, 0];

export interface LivePoint {
  x: number;
  y: number;
  force: number;
}

function polyline(points: readonly PlotPoint[], toForce: (kg: number) => number, axis: ForceAxis): string {
  return points.map((p) => `${p.x.toFixed(2)},${chartY(toForce(p.yKg), axis).toFixed(2)}`).join(" ");
}

/**
 * The travel chart: a square of 0-100 in both directions, y downwards; saved plots at half
 * opacity, the recording in the primary colour and the live point with its guides.
 */
export function TravelChart({
  axis,
  unitTitle,
  recording,
  saved,
  live,
  toForce,
  liveLabel,
  travelLabel,
}: {
  axis: ForceAxis;
  unitTitle: string;
  recording: readonly PlotPoint[];
  saved: readonly SavedPlot[];
  live: LivePoint | null;
  toForce: (kg: number) => number;
  liveLabel: string;
  travelLabel: string;
}) {
  return (
    <div className="flex w-full max-w-[max(20rem,min(100%,calc(100svh-22rem)))] flex-col gap-2" data-testid="travel-chart">
      <div className="flex gap-2">
        <div className="flex w-5 shrink-0 items-center justify-center">
          <span className="rotate-180 text-xs whitespace-nowrap text-muted-foreground [writing-mode:vertical-rl]">{unitTitle}</span>
        </div>
        <div className="flex flex-col justify-between py-0 text-right text-[11px] text-muted-foreground tabular-nums" aria-hidden="true">
          {FORCE_TICKS.map((share) => (
            <span key={share} className="-my-1.5 leading-none">
              {(axis.bottom + share * axis.span).toFixed(1)}
            </span>
          ))}
        </div>
        {/* Aligned to the row's top, not stretched: a stretched item takes the row's height, which
            the web view may keep from the window's earlier size; this way its width sets its height
            at every layout, and the labels beside it stretch to that. */}
        <div className="relative aspect-square min-w-0 flex-1 self-start rounded-lg border bg-card">
          <svg
            viewBox="0 0 100 100"
            preserveAspectRatio="none"
            className="absolute inset-0 size-full overflow-visible"
            role="img"
            aria-label="Brake force against throttle travel"
          >
            {GRID.map((v) => (
              <g key={v} className="stroke-border" strokeWidth={0.25} vectorEffect="non-scaling-stroke">
                <line x1={v} y1={0} x2={v} y2={100} vectorEffect="non-scaling-stroke" />
                <line x1={0} y1={v} x2={100} y2={v} vectorEffect="non-scaling-stroke" />
              </g>
            ))}
            <line
              x1={0}
              y1={100}
              x2={100}
              y2={0}
              className="stroke-muted-foreground"
              strokeDasharray="4 4"
              strokeWidth={1}
              vectorEffect="non-scaling-stroke"
            />
            {saved.map((plot) => (
              <polyline
                key={plot.name + plot.color}
                data-testid="saved-plot-line"
                points={polyline(plot.points, toForce, axis)}
                fill="none"
                stroke={plot.color}
                strokeOpacity={0.5}
                strokeWidth={2.5}
                strokeLinejoin="round"
                vectorEffect="non-scaling-stroke"
              />
            ))}
            {recording.length > 0 && (
              <polyline
                data-testid="recording-line"
                points={polyline(recording, toForce, axis)}
                fill="none"
                className="stroke-primary"
                strokeWidth={3}
                strokeLinejoin="round"
                vectorEffect="non-scaling-stroke"
              />
            )}
            {live && (
              <g data-testid="live-point">
                <line x1={live.x} y1={live.y} x2={0} y2={live.y} className="stroke-primary" strokeDasharray="3 3" strokeWidth={1} vectorEffect="non-scaling-stroke" />
                <line x1={live.x} y1={live.y} x2={live.x} y2={100} className="stroke-primary" strokeDasharray="3 3" strokeWidth={1} vectorEffect="non-scaling-stroke" />
              </g>
            )}
          </svg>
          {live && (
            <>
              <span
                aria-hidden="true"
                className="pointer-events-none absolute size-3 -translate-x-1/2 -translate-y-1/2 rounded-full border-2 border-background bg-primary shadow"
                style={{ left: `${live.x}%`, top: `${live.y}%` }}
              />
              <div
                data-testid="live-label"
                className="pointer-events-none absolute rounded-md border bg-popover/90 px-2 py-1 font-mono text-xs whitespace-nowrap shadow-sm"
                style={{
                  left: `${Math.min(live.x, 70)}%`,
                  top: `${Math.max(live.y, 14)}%`,
                  transform: "translate(0.75rem, -110%)",
                }}
              >
                <div>{liveLabel}</div>
                <div>{travelLabel}</div>
              </div>
            </>
          )}
        </div>
      </div>
      <div className="ml-[3.75rem] flex justify-between text-[11px] text-muted-foreground tabular-nums" aria-hidden="true">
        {TRAVEL_TICKS.map((t) => (
          <span key={t}>{t}%</span>
        ))}
      </div>
      <p className="ml-[3.75rem] text-center text-xs text-muted-foreground">Throttle Travel (Distance)</p>
    </div>
  );
}
