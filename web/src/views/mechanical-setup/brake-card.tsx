/**
 * "Brake: foot force calibration": the correction for the brake as set on the page, its output
 * chart with the live point, "Your brake now" and foot force mode.
 */
import { Card, CardContent, CardHeader, CardTitle } from "@/components/ui/card";
import {
  COUNTS_PER_KG,
  footAtLoadCell,
  forceAxis,
  loadCellAtFoot,
  rangeFraction,
  toModelLoadCell,
  type BrakeCorrection,
  type FootRange,
} from "@/features/brake";
import { useLiveTelemetry, useTelemetry } from "@/features/telemetry";
import { BrakeNow } from "./brake-now";
import { useTrying, type BrakeNowProps } from "./use-brake-now";
import { FootForceModeCard } from "./foot-force-mode-card";

const TRYING_BLOCK = "Its table is built for how your brake is built, and the settings above aren't: see Your brake now.";

function OutputChart({ correction, range, live, stale }: { correction: BrakeCorrection; range: FootRange; live: { foot: number; output: number } | null; stale: boolean }) {
  const axis = forceAxis(range.fullFootKgf, correction.reach.footMaxKgf);
  const x = (f: number) => 58 + (Math.min(axis.max, Math.max(0, f)) / axis.max) * 542;
  const y = (p: number) => 300 - (Math.min(100, Math.max(0, p)) / 100) * 280;
  const { zeroFootKgf: start, fullFootKgf: full } = range;
  const cellStart = loadCellAtFoot(correction, start);
  const cellSpan = loadCellAtFoot(correction, full) - cellStart;
  const withMode: string[] = [];
  const without: string[] = [];
  for (let i = 0; i <= 160; i++) {
    const f = (axis.max * i) / 160;
    const a = full > start ? ((f - start) / (full - start)) * 100 : 0;
    const b = cellSpan > 0 ? ((loadCellAtFoot(correction, f) - cellStart) / cellSpan) * 100 : 0;
    withMode.push(`${x(f).toFixed(2)} ${y(a).toFixed(2)}`);
    without.push(`${x(f).toFixed(2)} ${y(b).toFixed(2)}`);
  }
  const forceTicks: number[] = [];
  for (let f = 0; f <= axis.max + 0.000001; f += axis.step) forceTicks.push(f);
  return (
    <div style={{ opacity: stale ? 0.5 : 1 }}>
      <svg viewBox="0 0 620 352" role="img" aria-label="Brake output against foot force" className="ms-chart ms-output-chart" data-testid="brake-output-chart">
        <line className="ms-axis" x1={58} y1={300} x2={600} y2={300} />
        <line className="ms-axis" x1={58} y1={20} x2={58} y2={300} />
        {[0, 25, 50, 75, 100].map((p) => (
          <g key={p}>
            {p > 0 && <line className="ms-guide" x1={58} x2={600} y1={y(p)} y2={y(p)} strokeDasharray="4 5" />}
            <text className="ms-label" x={50} y={y(p) + 4} textAnchor="end">
              {p}
            </text>
          </g>
        ))}
        {forceTicks.map((f) => (
          <text key={f} className="ms-label" x={x(f)} y={318} textAnchor="middle">
            {f}
          </text>
        ))}
        <text className="ms-label" x={329} y={344} textAnchor="middle">
          Foot force (kgf)
        </text>
        <text className="ms-label" x={14} y={160} textAnchor="middle" transform="rotate(-90 14 160)">
          Brake (%)
        </text>
        <path className="ms-curve-safe" d={`M${withMode.join(" L")}`} />
        <path d={`M${without.join(" L")}`} fill="none" stroke="var(--muted-foreground)" strokeWidth={2} strokeDasharray="6 5" />
        {live && <circle className="ms-point" cx={x(live.foot)} cy={y(live.output * 100)} r={6} />}
      </svg>
      <div className="flex flex-wrap gap-x-4 gap-y-1 text-xs text-muted-foreground" data-testid="brake-output-legend">
        <span className="flex items-center gap-1.5">
          <svg width="22" height="6" aria-hidden="true">
            <line x1="1" y1="3" x2="21" y2="3" stroke="var(--primary)" strokeWidth="3" />
          </svg>
          With foot force mode
        </span>
        <span className="flex items-center gap-1.5">
          <svg width="22" height="6" aria-hidden="true">
            <line x1="1" y1="3" x2="21" y2="3" stroke="var(--muted-foreground)" strokeWidth="2" strokeDasharray="5 3" />
          </svg>
          Without (follows the sensor)
        </span>
      </div>
    </div>
  );
}

/** What the card hands on to "Your brake now" as it gets it. */
type BrakeNowPassed = Pick<
  BrakeNowProps,
  "config" | "calculating" | "range" | "startReady" | "rangeProblem" | "onStart" | "onMaxFoot" | "onLoadConfig"
>;

export interface BrakeCardProps extends BrakeNowPassed {
  correction: BrakeCorrection | null;
  current: boolean;
  error: string | null;
  visible: boolean;
}

export function BrakeCalibrationCard(props: BrakeCardProps) {
  const { correction, current, error, visible, ...passed } = props;
  const { config, calculating, range } = passed;
  const t = useTelemetry();
  const { rawValues } = useLiveTelemetry();
  const trying = useTrying(config);
  const currentCorrection = current ? correction : null;

  let live: { foot: number; output: number } | null = null;
  if (visible && correction && range && t.connectionStatus === "connected" && t.brakeZeroMeasured) {
    const load = toModelLoadCell(correction, (rawValues.ch2 - t.brakeZeroRaw) / COUNTS_PER_KG, false);
    live = { foot: Math.max(correction.rest.footKgf, footAtLoadCell(correction, load)), output: rangeFraction(correction, range, load) };
  }

  return (
    <Card className="gap-4 py-4" data-testid="brake-calibration-card">
      <CardHeader className="px-4">
        <CardTitle>Brake: foot force calibration</CardTitle>
      </CardHeader>
      <CardContent className="flex flex-col gap-4 px-4 text-sm">
        <p className="text-muted-foreground">
          Without foot force mode the brake output follows the load cell, which over-reads at low forces and under-reads at high forces.
        </p>
        <p className="text-muted-foreground">
          With it, the output follows the force on the pedal face. For that the mechanical setup here has to match your physical pedal.
        </p>
        {error && <p className="text-destructive">Can&apos;t convert for this setup: {error}</p>}
        {!error && !correction && <p className="text-muted-foreground">Calculating for this setup…</p>}
        {correction && range && !error && (
          <div className="grid gap-6 xl:grid-cols-2">
            <div>
              <OutputChart correction={correction} range={range} live={live} stale={!current || calculating} />
              {live && (
                <p className="text-xs" data-testid="pressing-now">
                  Pressing now: {live.foot.toFixed(1)} kgf foot force → brake at {(live.output * 100).toFixed(0)} %
                </p>
              )}
            </div>
            <div className="flex min-w-0 flex-col gap-4">
              <BrakeNow {...passed} currentCorrection={currentCorrection} trying={trying} />
              <FootForceModeCard correction={currentCorrection} blockingText={trying ? TRYING_BLOCK : null} />
            </div>
          </div>
        )}
      </CardContent>
    </Card>
  );
}
