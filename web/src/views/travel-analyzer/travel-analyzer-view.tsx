import { EyeIcon, EyeOffIcon, PlayIcon, SaveIcon, SquareIcon, Trash2Icon, XIcon } from "lucide-react";
import { useState } from "react";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { estimatedNote, forceLabel } from "@/features/brake";
import { useBrakeForce } from "@/features/brake-force";
import { pageStorage } from "@/lib/key-store";
import { errorText } from "@/lib/errors";
import { cn } from "@/lib/utils";
import { useLiveTelemetry, useTelemetry } from "@/features/telemetry";
import { TravelChart } from "@/views/travel-analyzer/travel-chart";
import {
  COUNTS_PER_KG,
  displayForce,
  emptySlots,
  forceAxis,
  isNewPoint,
  liveChartY,
  PLOT_COLORS,
  readSavedPlots,
  sensorKg,
  travelPercent,
  writeSavedPlots,
  type PlotPoint,
  type PlotSlots,
} from "@/views/travel-analyzer/travel-model";

const saveProblem = (error: unknown) => `Couldn't save the plots on this computer: ${errorText(error)}`;

/** Reads the saved plots once and writes them back when they had to be brought to the current form. */
function loadPlots(): { slots: PlotSlots; problem: string | null } {
  const loaded = readSavedPlots(pageStorage);
  if (!loaded.changed) return { slots: loaded.slots, problem: null };
  try {
    writeSavedPlots(pageStorage, loaded.slots);
    return { slots: loaded.slots, problem: null };
  } catch (error) {
    return { slots: loaded.slots, problem: saveProblem(error) };
  }
}

function useSavedPlots() {
  const [loaded] = useState(loadPlots);
  const [slots, setSlots] = useState<PlotSlots>(loaded.slots);
  const [problem, setProblem] = useState<string | null>(loaded.problem);
  const store = (next: PlotSlots) => {
    setSlots(next);
    try {
      writeSavedPlots(pageStorage, next);
      setProblem(null);
    } catch (error) {
      setProblem(saveProblem(error));
    }
  };
  return { slots, store, problem };
}

/** "Travel Analyzer (Beta)": brake force against the travel the throttle channel measures. */
export function TravelAnalyzerView() {
  const { config, brakeZeroRaw, brakeZeroMeasured } = useTelemetry();
  const { rawValues } = useLiveTelemetry();
  const { conversion } = useBrakeForce();
  const { slots, store, problem } = useSavedPlots();
  const [recording, setRecording] = useState(false);
  const [points, setPoints] = useState<PlotPoint[]>([]);
  // The last live value the recording looked at; null makes the next render take a point.
  const [seen, setSeen] = useState<PlotPoint | null>(null);

  const travel = config ? travelPercent(rawValues.ch3, config) : 0;
  const kg = sensorKg(rawValues.ch2, brakeZeroRaw);

  if (recording && (seen === null || seen.x !== travel || seen.yKg !== kg)) {
    // Adjusting state while rendering: React renders again at once, before painting.
    const next = { x: travel, yKg: kg };
    setSeen(next);
    if (isNewPoint(points.at(-1), next)) setPoints([...points, next]);
  }

  if (!config) {
    return (
      <section data-testid="travel-analyzer-view" className="flex flex-col gap-2">
        <Title />
        <p className="text-sm text-muted-foreground">Waiting for the pedal&apos;s calibration…</p>
      </section>
    );
  }

  const toForce = (value: number) => displayForce(value, brakeZeroRaw, conversion);
  const axis = forceAxis(config, brakeZeroRaw, conversion);
  const force = toForce(kg);
  const unit = conversion ? "kgf" : "kg";
  const note = estimatedNote(brakeZeroMeasured);
  const visiblePlots = slots.filter((s): s is NonNullable<typeof s> => s !== null && s.visible);
  const anySaved = slots.some((s) => s !== null);
  const anyVisible = visiblePlots.length > 0;

  const saveTo = (index: number) => {
    const next = [...slots];
    next[index] = {
      name: `Plot ${index + 1}`,
      color: PLOT_COLORS[index % PLOT_COLORS.length] ?? PLOT_COLORS[0],
      points,
      visible: true,
      countsPerKg: COUNTS_PER_KG,
    };
    store(next);
    setRecording(false);
    setPoints([]);
  };
  const edit = (index: number, change: Partial<NonNullable<PlotSlots[number]>>) => {
    const current = slots[index];
    if (!current) return;
    const next = [...slots];
    next[index] = { ...current, ...change };
    store(next);
  };

  return (
    <section data-testid="travel-analyzer-view" className="flex flex-col gap-6">
      <Title />
      {/* Side by side from the smallest window on, so the overlays show beside the chart. */}
      <div className="grid items-start gap-6 lg:grid-cols-[minmax(0,1fr)_18rem] xl:grid-cols-[minmax(0,1fr)_24rem]">
        <Card>
          <CardHeader className="flex flex-wrap items-center justify-between gap-3">
            <div className="flex flex-col gap-1.5">
              <CardTitle>Force against travel</CardTitle>
              {note && <CardDescription>{note}</CardDescription>}
            </div>
            <div className="flex gap-2">
              {recording ? (
                <Button variant="destructive" onClick={() => setRecording(false)}>
                  <SquareIcon /> Stop Capture
                </Button>
              ) : (
                <Button
                  onClick={() => {
                    setSeen(null);
                    setRecording(true);
                  }}
                >
                  <PlayIcon /> Start Capture
                </Button>
              )}
              <Button
                variant="outline"
                size="icon"
                aria-label="Clear the recording"
                onClick={() => {
                  setRecording(false);
                  setPoints([]);
                }}
              >
                <Trash2Icon />
              </Button>
            </div>
          </CardHeader>
          <CardContent className="flex justify-center">
            <TravelChart
              axis={axis}
              unitTitle={conversion ? "Brake Foot Force (kgf)" : "Brake Sensor Force (kg)"}
              recording={points}
              saved={visiblePlots}
              toForce={toForce}
              live={{ x: travel, y: liveChartY(force, axis), force }}
              liveLabel={`BRK: ${forceLabel(force.toFixed(1), unit, brakeZeroMeasured)}`}
              travelLabel={`ACC: ${Math.round(travel)}%`}
            />
          </CardContent>
        </Card>
        {/* Narrower below the default size: tighter, its buttons under the title when they must. */}
        <Card data-testid="saved-overlays" className="max-xl:gap-3 max-xl:py-4">
          <CardHeader className="flex flex-wrap items-center justify-between gap-x-2 gap-y-1">
            <CardTitle className="whitespace-nowrap">Saved Overlays</CardTitle>
            {anySaved && (
              <div className="flex gap-1">
                <Button
                  variant="ghost"
                  size="sm"
                  onClick={() => store(slots.map((s) => (s ? { ...s, visible: !anyVisible } : s)))}
                >
                  {anyVisible ? "Hide All" : "Show All"}
                </Button>
                <Button variant="ghost" size="sm" className="text-destructive" onClick={() => store(emptySlots())}>
                  Delete All
                </Button>
              </div>
            )}
          </CardHeader>
          <CardContent className="grid gap-3 sm:grid-cols-2 lg:grid-cols-1 max-xl:gap-2">
            {slots.map((plot, index) => (
              <div key={index} data-testid={`plot-slot-${index + 1}`} className="flex flex-col gap-2 rounded-lg border p-3 max-xl:gap-1.5 max-xl:p-2">
                <span className="text-xs font-medium text-muted-foreground uppercase">Slot {index + 1}</span>
                {plot ? (
                  <>
                    <div className="flex items-center gap-2">
                      <span className="size-3 shrink-0 rounded-full" style={{ backgroundColor: plot.color }} />
                      <input
                        aria-label={`Name of slot ${index + 1}`}
                        value={plot.name}
                        onChange={(e) => edit(index, { name: e.target.value })}
                        className="h-8 min-w-0 flex-1 rounded-md border bg-background px-2 text-sm"
                      />
                      <Button
                        variant="ghost"
                        size="icon"
                        className="size-8"
                        aria-label={plot.visible ? "Hide" : "Show"}
                        aria-pressed={plot.visible}
                        onClick={() => edit(index, { visible: !plot.visible })}
                      >
                        {plot.visible ? <EyeIcon /> : <EyeOffIcon />}
                      </Button>
                      <Button
                        variant="ghost"
                        size="icon"
                        className="size-8 text-destructive"
                        aria-label="Delete"
                        onClick={() => {
                          const next = [...slots];
                          next[index] = null;
                          store(next);
                        }}
                      >
                        <XIcon />
                      </Button>
                    </div>
                    <div className="flex gap-1.5" role="radiogroup" aria-label={`Colour of slot ${index + 1}`}>
                      {PLOT_COLORS.map((color) => (
                        <button
                          key={color}
                          type="button"
                          role="radio"
                          aria-checked={plot.color === color}
                          aria-label={color}
                          onClick={() => edit(index, { color })}
                          className={cn(
                            "size-5 rounded-full border-2 transition-transform",
                            plot.color === color ? "scale-110 border-foreground" : "border-transparent",
                          )}
                          style={{ backgroundColor: color }}
                        />
                      ))}
                    </div>
                  </>
                ) : (
                  <Button variant="outline" size="sm" disabled={points.length === 0} onClick={() => saveTo(index)}>
                    <SaveIcon /> Save Active Plot
                  </Button>
                )}
              </div>
            ))}
            {problem && (
              <p role="alert" className="text-sm text-destructive">
                {problem}
              </p>
            )}
          </CardContent>
        </Card>
      </div>
    </section>
  );
}

function Title() {
  return (
    <header className="flex flex-col gap-1">
      <h2 className="font-russo text-2xl">Travel Analyzer (Beta)</h2>
      <p className="text-sm text-muted-foreground">Correlate non-linear brake force against linear physical travel distance.</p>
    </header>
  );
}
