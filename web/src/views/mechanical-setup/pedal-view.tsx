/**
 * One pedal's view of the Mechanical Setup page: its controls on the left; the session's error,
 * the metrics, the drawing with the travel slider and the force chart on the right.
 */
import { Maximize2Icon, Minimize2Icon } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardHeader, CardTitle } from "@/components/ui/card";
import { Checkbox } from "@/components/ui/checkbox";
import type { ConfiguratorClient, PedalDescription, PedalKind } from "@/features/configurator";
import {
  degreesToMm,
  sliderGradient,
  SETUPS_FORMATS,
  usableRadius,
  type MechanismSessionValue,
} from "@/features/mechanism";
import { isFiniteNumber, isRecord } from "@/lib/records";
import { cn } from "@/lib/utils";
import { ForceChart } from "./force-chart";
import { MechanismDrawing } from "./mechanism-drawing";
import { MechanismSlider } from "./mechanism-slider";
import { badgeCase, badgeOf, metricsOf, TRAVEL_NOTES, type Metric } from "./metrics";
import { MySetupsPanel } from "./my-setups-panel";
import { OptionControl, PresetButtons, TuneButtons } from "./controls";
import { useReferenceCurve } from "./reference-curve";
import { useStoredFlag } from "./stored-flag";

export const VIEW_NAMES: Record<PedalKind, string> = { throttle: "Throttle", brake: "Brake", clutch: "Clutch" };

/** The order of each pedal's sliders and options. */
export const CONTROLS: Record<PedalKind, { sliders: string[]; options: string[] }> = {
  throttle: { sliders: ["adj", "preload", "endStop", "faceHeight", "faceTilt", "overallTilt"], options: [] },
  clutch: { sliders: ["adj", "rod", "preload", "endStop", "faceHeight", "faceTilt", "overallTilt"], options: ["spring", "profile"] },
  brake: { sliders: ["preload", "rod", "BJ", "endStop", "faceHeight", "faceTilt", "overallTilt"], options: ["springs", "ptd", "tieRodFitted"] },
};

/** What the page hands each pedal's view: the server, the pedal's description and the live preview. */
export interface MechanismViewProps {
  client: ConfiguratorClient;
  description: PedalDescription;
  liveOn: boolean;
  liveUsable: boolean;
  onLiveChange: (on: boolean) => void;
  visible: boolean;
}

export interface PedalExtras {
  topControls?: ReactNode;
  afterPreload?: ReactNode;
  afterSliders?: ReactNode;
  bottomControls?: ReactNode;
  footer?: ReactNode;
  deadZoneKgf?: number | null;
  restOverride?: Parameters<typeof metricsOf>[0]["restOverride"];
}

export interface PedalViewProps extends Omit<MechanismViewProps, "client"> {
  pedal: PedalKind;
  session: MechanismSessionValue;
  /** Whether the live pedal drives the travel, and the note that says so. */
  following: boolean;
  liveNote?: string;
  extras?: PedalExtras;
}

function MetricCard({ metric }: { metric: Metric }) {
  return (
    <div className="rounded-lg border bg-card p-3" data-testid="metric">
      <div className="text-xs text-muted-foreground">{metric.label}</div>
      <div className={cn("text-lg font-semibold tabular-nums", metric.danger && "text-destructive")}>{metric.value}</div>
      {metric.status && <div className={cn("text-xs", metric.statusDanger ? "text-destructive" : "text-muted-foreground")}>{metric.status}</div>}
    </div>
  );
}

export function PedalView(props: PedalViewProps) {
  const { pedal, session, description, liveOn, liveUsable, onLiveChange, following, liveNote, visible } = props;
  const { config, response, frame, travel, error, notice, loading } = session;
  const name = VIEW_NAMES[pedal];
  const [large, setLarge] = useStoredFlag(`hvnBeta${name}WideMechanism`);
  const [inMmSetting, setInMm] = useStoredFlag("hvnBetaTravelInMm");
  const [transparent, setTransparent] = useStoredFlag("hvnBetaClutchSeeThroughBase");
  const [bitePhase, setBitePhase] = useState(0);
  const reference = useReferenceCurve(pedal, response);
  const extra = props.extras ?? {};

  const travelInfo = isRecord(response?.travel) ? response.travel : {};
  const radius = usableRadius(travelInfo.footRadiusMm);
  const inMm = inMmSetting && radius !== null;
  const factor = inMm ? degreesToMm(1, radius) : 1;
  const xMax = isFiniteNumber(description.chart?.xMaxDeg) ? description.chart.xMaxDeg : 0;
  const metrics = metricsOf({ pedal, response, frame, travel, radius, restOverride: extra.restOverride });
  const badge = badgeOf(pedal, response, config, radius);
  const chartNote = pedal !== "throttle" && response && response.validGeometry === false && typeof response.reason === "string" ? response.reason : null;
  const xEnd = inMm ? degreesToMm(xMax, radius).toFixed(1) : pedal === "clutch" ? String(description.chart?.xMaxDeg ?? "") : xMax.toFixed(1);
  const stretch = inMm && reference.radius !== null ? reference.radius / radius : 1;
  const presetColumns = pedal === "clutch" ? "grid-cols-2" : "grid-cols-3";

  const slider = (field: string) => {
    const s = description.sliders[field];
    if (!s || !Object.hasOwn(config, field)) return null;
    const reach = isRecord(session.sweep?.sliderReach) && isRecord(session.sweep.sliderReach[field]) ? session.sweep.sliderReach[field] : null;
    const summary = isRecord(response?.summary) ? response.summary : {};
    const min = field === "preload" && isFiniteNumber(summary.minPreloadN) ? summary.minPreloadN : s.min;
    const value = config[field] as number;
    return (
      <div key={field}>
        <MechanismSlider
          name={field}
          label={s.label}
          hint={s.hint}
          unit={s.unit}
          min={min}
          max={s.max}
          step={s.step}
          warnBelow={s.warnBelow}
          value={value}
          onChange={(proposed) => {
            let next = proposed;
            if (reach && isFiniteNumber(reach.min) && isFiniteNumber(reach.max)) {
              next = Math.min(Math.max(reach.max, value), Math.max(Math.min(reach.min, value), next));
            }
            if (next !== value) session.setNumber(field, next);
          }}
          onCommit={session.commitDrag}
        />
        {field === "preload" && extra.afterPreload}
      </div>
    );
  };

  const onTune = (id: string) => {
    const bite = pedal === "clutch" && (id === "biteUp" || id === "biteDown");
    session.tune(id, bite ? bitePhase : undefined, (answer) => {
      const result = isRecord(answer.editResult) ? answer.editResult : null;
      if (bite && result && isFiniteNumber(result.nextPhase)) setBitePhase(result.nextPhase);
    });
  };

  // A setup opened on another tab arrives here as a window event.
  const { loadConfig } = session;
  useEffect(() => {
    const onShared = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      if (!isRecord(detail) || detail.pedal !== pedal || !isRecord(detail.item) || detail.item.kind !== "mechanical-setup") return;
      loadConfig(detail.item.content);
    };
    window.addEventListener("hvn:shared-setup", onShared);
    return () => window.removeEventListener("hvn:shared-setup", onShared);
  }, [pedal, loadConfig]);

  return (
    // The controls stay beside the drawing on large windows, the smallest one too, so that a
    // slider and the mechanism it moves are seen together.
    <div className={cn("grid gap-4 lg:grid-cols-[300px_minmax(0,1fr)]", !visible && "hidden")} data-testid={`${pedal}-view`}>
      <aside className="flex flex-col gap-4" data-testid={`${pedal}-controls`}>
        {extra.topControls}
        {CONTROLS[pedal].sliders.map(slider)}
        {CONTROLS[pedal].options.map((field) =>
          description.options[field] && Object.hasOwn(config, field) ? (
            <OptionControl key={field} field={field} option={description.options[field]} value={config[field]} onChange={session.setOption} pedal={pedal} />
          ) : null,
        )}
        {extra.afterSliders}
        <TuneButtons actions={description.tuneActions} hint={description.tuneHint} notice={notice} onTune={onTune} />
        <PresetButtons presets={description.presets} columns={presetColumns} onLoad={session.loadConfig} />
        <MySetupsPanel pedal={pedal} format={SETUPS_FORMATS[pedal]} config={config} onApply={session.loadConfig} />
        <div className="flex flex-wrap gap-2">
          <Button size="sm" variant="outline" onClick={() => session.loadConfig(description.defaults)}>
            Reset defaults
          </Button>
          <Button size="sm" variant="outline" disabled={!reference.canSet} onClick={reference.set}>
            {reference.justSet ? "Reference set" : "Set as reference"}
          </Button>
        </div>
        {extra.bottomControls}
        <p className="text-xs text-muted-foreground">
          The reference stays in the force chart as a faint line, so you can compare while you change settings. Nothing here is sent to
          your pedal.
        </p>
      </aside>
      <div className="flex min-w-0 flex-col gap-4">
        {error && (
          <div className="rounded-lg border border-destructive/50 bg-destructive/10 p-3 text-sm text-destructive" role="alert" data-testid="session-error">
            {error}
          </div>
        )}
        <div className="grid grid-cols-2 gap-3 xl:grid-cols-4">
          {metrics.map((m) => (
            <MetricCard key={m.label} metric={m} />
          ))}
        </div>
        <div className={cn("grid gap-4", !large && "xl:grid-cols-[0.85fr_1.15fr]")}>
          <Card className="gap-3 py-4">
            <CardHeader className="flex flex-row items-center justify-between gap-2 px-4">
              <CardTitle>Pedal</CardTitle>
              <div className="flex flex-wrap items-center gap-3 text-xs">
                {pedal === "clutch" && (
                  <label className="flex items-center gap-1.5">
                    <Checkbox checked={transparent} onCheckedChange={(c) => setTransparent(c === true)} />
                    Transparent
                  </label>
                )}
                <label className="flex items-center gap-1.5" title={liveUsable ? "Moves the mechanism with your pedal" : "Connect your pedal to use the live preview"}>
                  <Checkbox checked={liveOn} disabled={!liveUsable} onCheckedChange={(c) => onLiveChange(c === true)} aria-label="Live" />
                  Live
                </label>
                {radius !== null && (
                  <label className="flex items-center gap-1.5" title="Displays pedal travel in mm instead of degrees">
                    <Checkbox checked={inMmSetting} onCheckedChange={(c) => setInMm(c === true)} aria-label="mm" />
                    mm
                  </label>
                )}
                <Button size="icon" variant="ghost" className="size-7" onClick={() => setLarge(!large)} aria-label={large ? "Make the view smaller" : "Make the view bigger"} title={large ? "Make the view smaller" : "Make the view bigger"}>
                  {large ? <Minimize2Icon /> : <Maximize2Icon />}
                </Button>
              </div>
            </CardHeader>
            <CardContent className="flex flex-col gap-3 px-4">
              <div className="relative">
                <MechanismDrawing pedal={pedal} staticRender={response?.staticRender} frame={frame} config={config} large={large} transparent={transparent} />
                {loading && (
                  <div className="absolute inset-0 flex items-center justify-center bg-card/70 text-sm text-muted-foreground">Solving…</div>
                )}
              </div>
              <MechanismSlider
                name="travel"
                label="Travel"
                hint={following && liveNote ? liveNote : TRAVEL_NOTES[pedal]}
                unit={inMm ? "mm" : "°"}
                min={0}
                max={xMax * factor}
                step={0.05 * factor}
                decimals={1}
                value={travel * factor}
                disabled={session.live}
                trackBackground={sliderGradient(travelInfo.sliderGradient)}
                onChange={(v) => session.setTravel(v / factor)}
              />
              <p className="text-xs text-muted-foreground">{following && liveNote ? liveNote : TRAVEL_NOTES[pedal]}</p>
            </CardContent>
          </Card>
          <Card className="gap-3 py-4">
            <CardHeader className="flex flex-row items-center justify-between gap-2 px-4">
              <CardTitle>Force response</CardTitle>
              <span className={cn("min-h-5 rounded-md px-2 py-0.5 text-xs font-semibold", badge && "bg-secondary")} data-testid="force-badge">
                {badgeCase(badge)}
              </span>
            </CardHeader>
            <CardContent className="flex flex-col gap-2 px-4">
              <ForceChart
                response={response}
                frame={frame}
                travel={travel}
                ticks={description.chart?.yTicksKgf ?? []}
                xEndLabel={xEnd}
                xTitle={inMm ? "Pedal travel (mm)" : "Pedal travel (°)"}
                reference={reference.path}
                referenceStretch={stretch}
                deadZoneKgf={extra.deadZoneKgf ?? null}
              />
              {chartNote && <p className="text-sm text-destructive">{chartNote}</p>}
            </CardContent>
          </Card>
        </div>
        {extra.footer}
      </div>
    </div>
  );
}
