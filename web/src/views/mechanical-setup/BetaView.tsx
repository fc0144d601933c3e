// The Mechanical Setup page is loaded on its first visit, with its own style sheet.
import "./beta-view.css";
import { useEffect, useState } from "react";
import { Button } from "@/components/ui/button";
import { canFollowLivePedal, outputPercent, pedalOutput, useLivePreviewSwitch } from "@/features/brake";
import { useConfiguratorAvailability, type PedalKind } from "@/features/configurator";
import { setSeenModelVersion } from "@/features/shares";
import { useLiveTelemetry, useTelemetry } from "@/features/telemetry";
import { cn } from "@/lib/utils";
import { BrakeMechanismView } from "./brake-view";
import { VIEW_NAMES } from "./pedal-view";
import { ClutchMechanismView, ThrottleMechanismView } from "./pedal-views";

export const TAB_KEY = "hvnBetaPedalTab";
const TABS: PedalKind[] = ["throttle", "brake", "clutch"];
const isPedal = (value: unknown): value is PedalKind => typeof value === "string" && (TABS as string[]).includes(value);

function readTab(): PedalKind {
  try {
    const stored = window.localStorage.getItem(TAB_KEY);
    return isPedal(stored) ? stored : "throttle";
  } catch {
    return "throttle";
  }
}

function OutputMeter({ pedal }: { pedal: PedalKind }) {
  const { gamepadValues } = useLiveTelemetry();
  const { percent, percentText } = outputPercent(pedalOutput(pedal, gamepadValues));
  const name = VIEW_NAMES[pedal];
  return (
    <div className="flex items-center gap-3 rounded-lg border bg-card px-4 py-2 text-sm" data-testid="active-output">
      <span className="font-medium">Active output · {name}</span>
      <div className="h-2 flex-1 rounded-full bg-secondary" role="meter" aria-label={`${name} active output`} aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100}>
        <div className="h-2 rounded-full bg-primary" style={{ width: `${percent}%` }} />
      </div>
      <span className="w-16 text-right tabular-nums">{percentText}</span>
    </div>
  );
}

export default function BetaView() {
  const { availability, recheck } = useConfiguratorAvailability();
  const { connectionStatus, compatibility, config } = useTelemetry();
  const [tab, setTabState] = useState<PedalKind>(readTab);
  const [liveOn, setLiveOn] = useLivePreviewSwitch();
  const follow = canFollowLivePedal(connectionStatus, compatibility);
  const liveUsable = follow && config !== null;

  // The share client compares shared setups with the model the server runs now.
  const modelVersion = availability.state === "available" ? availability.meta.modelVersion : null;
  useEffect(() => setSeenModelVersion(modelVersion), [modelVersion]);

  const setTab = (pedal: PedalKind) => {
    try {
      window.localStorage.setItem(TAB_KEY, pedal);
    } catch {
      // The tab then lasts while the page is open.
    }
    setTabState(pedal);
  };

  useEffect(() => {
    const onShow = (event: Event) => {
      const pedal = (event as CustomEvent<unknown>).detail;
      const name = pedal !== null && typeof pedal === "object" ? (pedal as { pedal?: unknown }).pedal : undefined;
      if (!isPedal(name)) return;
      try {
        window.localStorage.setItem(TAB_KEY, name);
      } catch {
        // As above.
      }
      setTabState(name);
    };
    window.addEventListener("hvn:show-pedal-tab", onShow);
    return () => window.removeEventListener("hvn:show-pedal-tab", onShow);
  }, []);

  const common = { liveOn, liveUsable, onLiveChange: setLiveOn };
  return (
    <div className="mechanical-setup" data-testid="mechanical-setup-view">
      <header className="flex flex-col gap-2">
        <h2 className="font-russo text-2xl">Mechanical Setup</h2>
        <p className="max-w-4xl text-sm text-muted-foreground">
          Virtually adjust your pedal springs and geometry to see how it will feel: the moving mechanism and its force response. You can
          also enable &quot;Foot force mode&quot;, to ensure one-to-one mapping between foot force and brake output. Rebuild your physical
          pedals to match once you&apos;re happy with your setup here.
        </p>
      </header>
      <div className="flex gap-1 rounded-lg bg-secondary p-1 self-start" role="tablist">
        {TABS.map((pedal) => (
          <button
            key={pedal}
            type="button"
            role="tab"
            aria-selected={tab === pedal}
            className={cn("rounded-md px-4 py-1.5 text-sm font-russo", tab === pedal ? "bg-background shadow-xs" : "text-muted-foreground")}
            onClick={() => setTab(pedal)}
          >
            {VIEW_NAMES[pedal]}
          </button>
        ))}
      </div>
      {follow && <OutputMeter pedal={tab} />}
      {availability.state === "checking" && <p className="text-sm text-muted-foreground">Loading configurator…</p>}
      {availability.state === "unavailable" && (
        <div className="flex items-center justify-between gap-4 rounded-lg border border-destructive/50 bg-destructive/10 p-4 text-sm" data-testid="configurator-unavailable">
          <span>{availability.reason}</span>
          <Button size="sm" variant="outline" onClick={recheck}>
            Retry
          </Button>
        </div>
      )}
      {availability.state === "available" && (
        <>
          <ThrottleMechanismView client={availability.backend} description={availability.meta.duziro.throttle} visible={tab === "throttle"} {...common} />
          <BrakeMechanismView client={availability.backend} description={availability.meta.duziro.brake} visible={tab === "brake"} {...common} />
          <ClutchMechanismView client={availability.backend} description={availability.meta.duziro.clutch} visible={tab === "clutch"} {...common} />
        </>
      )}
    </div>
  );
}
