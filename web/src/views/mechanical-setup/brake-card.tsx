/**
 * "Brake: foot force calibration": the correction for the brake as set on the page, its output
 * chart with the live point, the loaded profile's points in foot force with Send and Copy, the
 * build box while the page differs from how the brake is built, and foot force mode.
 */
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardHeader, CardTitle } from "@/components/ui/card";
import {
  calibrationOfKgRange,
  COUNTS_PER_KG,
  footAtLoadCell,
  forceAxis,
  fromModelLoadCell,
  kgRangeOfCalibration,
  loadCellAtFoot,
  rangeFraction,
  sameBuild,
  setupSummaryRows,
  toModelLoadCell,
  useBrakeForce,
  withBuildOf,
  type BrakeCorrection,
  type FootRange,
} from "@/features/brake";
import type { MechanicalConfig } from "@/features/configurator";
import { profileDisplayName, useLiveTelemetry, useTelemetry } from "@/features/telemetry";
import type { JsonRecord } from "@/lib/records";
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
      <svg viewBox="0 0 620 352" role="img" aria-label="Brake output against foot force" className="ms-chart" data-testid="brake-output-chart">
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
      <div className="flex gap-4 text-xs text-muted-foreground">
        <span>— With foot force mode</span>
        <span>- - Without (follows the sensor)</span>
      </div>
    </div>
  );
}

export interface BrakeCardProps {
  config: MechanicalConfig;
  correction: BrakeCorrection | null;
  current: boolean;
  error: string | null;
  calculating: boolean;
  range: FootRange | null;
  startReady: boolean;
  rangeProblem: string | null;
  visible: boolean;
  onStart: (kgf: number) => void;
  onMaxFoot: (kgf: number) => void;
  onLoadConfig: (config: unknown) => void;
}

export function BrakeCalibrationCard(props: BrakeCardProps) {
  const { config, correction, current, error, calculating, range, startReady, rangeProblem, visible, onStart, onMaxFoot, onLoadConfig } = props;
  const t = useTelemetry();
  const { rawValues } = useLiveTelemetry();
  const { duzirOetup, standardCorrection, rememberSetup, conversion } = useBrakeForce();
  const built = duzirOetup ?? (standardCorrection ? { config: standardCorrection.config, correction: standardCorrection, taredAtRest: false } : null);
  const trying = built !== null && !sameBuild(config, built.config as unknown as JsonRecord);
  const currentCorrection = current ? correction : null;
  const slot = t.loadedSlot;
  const label = profileDisplayName(slot, t.presetNames[slot]);
  const cal = t.config;

  let builtPoints: { zero: number; full: number } | null = null;
  if (cal && t.brakeZeroMeasured && built) {
    const kg = kgRangeOfCalibration(cal.ch2_offset, cal.ch2_scale, t.brakeZeroRaw, COUNTS_PER_KG);
    const foot = (k: number) => footAtLoadCell(built.correction, toModelLoadCell(built.correction, k, built.taredAtRest));
    builtPoints = { zero: foot(kg.zeroKg), full: foot(kg.fullKg) };
  } else if (cal && conversion) {
    builtPoints = { zero: conversion.footFromRaw(cal.ch2_offset), full: conversion.footFromRaw(cal.ch2_offset + cal.ch2_scale) };
  }

  let live: { foot: number; output: number } | null = null;
  if (visible && correction && range && t.connectionStatus === "connected" && t.brakeZeroMeasured) {
    const load = toModelLoadCell(correction, (rawValues.ch2 - t.brakeZeroRaw) / COUNTS_PER_KG, false);
    live = { foot: Math.max(correction.rest.footKgf, footAtLoadCell(correction, load)), output: rangeFraction(correction, range, load) };
  }

  const canSend = currentCorrection !== null && range !== null && rangeProblem === null && t.brakeZeroMeasured && !trying && startReady && cal !== null;
  const send = () => {
    if (!canSend || !currentCorrection || !range) return;
    const kg = (f: number) => fromModelLoadCell(currentCorrection, loadCellAtFoot(currentCorrection, f), false);
    const points = calibrationOfKgRange(kg(range.zeroFootKgf), kg(range.fullFootKgf), t.brakeZeroRaw, COUNTS_PER_KG);
    if (!(points.scale > 0)) return;
    t.updateChannel("ch2", "offset", points.offset);
    t.updateChannel("ch2", "scale", points.scale);
    rememberSetup(currentCorrection.config, currentCorrection, false);
  };
  const canCopy = builtPoints !== null && currentCorrection !== null && t.brakeZeroMeasured && !trying;
  const copy = () => {
    if (!canCopy || !builtPoints || !currentCorrection) return;
    rememberSetup(currentCorrection.config, currentCorrection, false);
    onStart(Math.round(builtPoints.zero * 100) / 100);
    onMaxFoot(Math.min(199, Math.max(5, Math.round(builtPoints.full))));
  };
  const differs = builtPoints !== null && range !== null && (builtPoints.zero.toFixed(1) !== range.zeroFootKgf.toFixed(1) || builtPoints.full.toFixed(1) !== range.fullFootKgf.toFixed(1));
  const back = () => built && onLoadConfig(withBuildOf(config, built.config as unknown as JsonRecord));
  const record = () => currentCorrection && t.pedalUid && rememberSetup(currentCorrection.config, currentCorrection, false);
  const builtRows = built ? setupSummaryRows(built.config as unknown as JsonRecord) : [];
  const pageRows = setupSummaryRows(config);

  return (
    <Card className="gap-4 py-4" data-testid="brake-calibration-card">
      <CardHeader className="px-4">
        <CardTitle>Brake: foot force calibration</CardTitle>
      </CardHeader>
      <CardContent className="flex flex-col gap-4 px-4 text-sm">
        <p className="text-muted-foreground">
          Without foot force mode the brake output follows the load cell, which over-reads at low forces and under-reads at high forces.
          With it, the output follows the force on the pedal face; for that the mechanical setup here has to match your physical pedal.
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
            <div className="flex flex-col gap-3">
              <h3 className="font-semibold">Your brake now · {label}</h3>
              {!cal && <p>Connect your pedal to see and set your brake&apos;s calibration.</p>}
              {cal && trying && (
                <div className="rounded-md border border-amber-500/40 bg-amber-500/10 p-2 text-xs" data-testid="build-box">
                  <p className="font-semibold">
                    Not how your brake is built{duzirOetup ? "" : " (HVN standard assumed)"}
                  </p>
                  <ul className="my-1">
                    {pageRows.map((row, i) =>
                      row.value !== builtRows[i]?.value ? (
                        <li key={row.label}>
                          {row.label}: {builtRows[i]?.value} → {row.value}
                        </li>
                      ) : null,
                    )}
                  </ul>
                  <div className="flex flex-wrap gap-2">
                    <Button size="sm" variant="outline" onClick={back}>
                      Back to how it&apos;s built
                    </Button>
                    <Button size="sm" disabled={!currentCorrection || calculating || !t.pedalUid} onClick={record}>
                      My pedal is built like this now
                    </Button>
                  </div>
                </div>
              )}
              {cal && t.brakeZeroMeasured && (
                <p data-testid="built-points">
                  {builtPoints ? `${builtPoints.zero.toFixed(1)} → ${builtPoints.full.toFixed(1)} kgf` : "Calculating…"}
                  {t.isDirty && " · not applied yet · "}
                  {t.isDirty && (
                    <a className="text-primary underline" href="/dashboard">
                      Apply on Calibration &amp; Curves
                    </a>
                  )}
                </p>
              )}
              {cal && t.brakeZeroMeasured && (
                <div className="flex flex-wrap gap-2">
                  <Button size="sm" variant={differs && !trying ? "default" : "outline"} disabled={!canSend} onClick={send}>
                    Send to {label}
                  </Button>
                  <Button size="sm" variant="outline" disabled={!canCopy} onClick={copy}>
                    Copy from {label}
                  </Button>
                </div>
              )}
              {cal && !t.brakeZeroMeasured && <p>First measure your brake&apos;s zero point, with the spring assembly removed.</p>}
              <FootForceModeCard correction={currentCorrection} blockingText={trying ? TRYING_BLOCK : null} />
            </div>
          </div>
        )}
      </CardContent>
    </Card>
  );
}
