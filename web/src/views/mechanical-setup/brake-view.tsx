/** The brake's pedal view: the session, the foot force range, the correction card and the live brake. */
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { Button } from "@/components/ui/button";
import {
  COUNTS_PER_KG,
  footAtLoadCell,
  minimumPreload,
  rangeProblem,
  readJson,
  readSessionCorrection,
  sameBuild,
  smoothFootForce,
  toModelLoadCell,
  withBuildOf,
  writeJson,
  type BrakeCorrection,
} from "@/features/brake";
import { useBrakeForce } from "@/features/brake-force";
import type { MechanicalConfig } from "@/features/configurator";
import { CorrectionRequests, interpolateFrame, liveBrakeTravel, RecentLoad, restMetrics, useMechanismSession } from "@/features/mechanism";
import { useLiveTelemetry, useTelemetry } from "@/features/telemetry";
import type { KeyStore } from "@/lib/key-store";
import { isFiniteNumber, isRecord, type JsonRecord } from "@/lib/records";
import { BrakeCalibrationCard } from "./brake-card";
import { FootForceRange, SpacerChooser, AUTO_OFFSET_KGF, type StartSetting } from "./brake-controls";
import { PedalView, type MechanismViewProps } from "./pedal-view";
import { PreloadDialog } from "./preload-dialog";

export const CORRECTION_KEY = "hvnBetaSession.brakeCorrection.v3";
export const START_KEY = "hvnBetaSession.brakeStart";

const sessionStore: KeyStore = {
  getItem: (key) => window.sessionStorage.getItem(key),
  setItem: (key, value) => window.sessionStorage.setItem(key, value),
  removeItem: (key) => window.sessionStorage.removeItem(key),
};

function readStart(): StartSetting {
  const value = readJson(sessionStore, START_KEY);
  return isFiniteNumber(value) && value >= 0 ? value : "auto";
}

const configOf = (response: JsonRecord | null, fallback: MechanicalConfig): MechanicalConfig =>
  isRecord(response?.config) ? (response.config as MechanicalConfig) : fallback;

export function BrakeMechanismView({ client, description, liveOn, liveUsable, onLiveChange, visible }: MechanismViewProps) {
  const t = useTelemetry();
  const { rawValues } = useLiveTelemetry();
  const { duzirOetup, standardCorrection } = useBrakeForce();
  const [requests] = useState(
    () =>
      new CorrectionRequests(client, readSessionCorrection(readJson(sessionStore, CORRECTION_KEY)).table, (kept) =>
        writeJson(sessionStore, CORRECTION_KEY, { table: kept, taredAtRest: false }),
      ),
  );
  const corr = useSyncExternalStore(requests.subscribe, requests.getSnapshot);
  const correction: BrakeCorrection | null = corr.correction;
  const [start, setStartState] = useState<StartSetting>(readStart);
  const setStart = (value: StartSetting) => {
    writeJson(sessionStore, START_KEY, value);
    setStartState(value);
  };

  // The live brake: the foot force from the sensor moves the mechanism to where it needs that
  // force, under the kept correction only while it was made for the build on the page.
  const liveReady = visible && liveOn && liveUsable && correction !== null && t.brakeZeroMeasured;
  const load = correction ? toModelLoadCell(correction, (rawValues.ch2 - t.brakeZeroRaw) / COUNTS_PER_KG, false) : 0;
  const foot = correction && liveReady ? smoothFootForce(footAtLoadCell(correction, load)) : null;
  const liveTravel = useMemo(
    () =>
      foot === null
        ? undefined
        : (config: MechanicalConfig, sweep: JsonRecord | null) => liveBrakeTravel(correction, foot, config, sweep),
    [foot, correction],
  );
  const session = useMechanismSession("brake", description.defaults, client, liveTravel);
  const { response, sweep, config } = session;
  const shown = configOf(response, config);

  // At rest the spring and foot force come from the sensor's recent load, not the drawn frame.
  const [recentLoad] = useState(() => new RecentLoad());
  useEffect(() => {
    if (liveReady) recentLoad.add(load);
    else recentLoad.clear();
  }, [recentLoad, liveReady, load]);
  const rest = session.live && liveReady ? restMetrics(recentLoad.mean(), correction, config) : null;

  useEffect(() => {
    requests.configChanged(shown);
  }, [requests, shown]);
  useEffect(() => () => requests.stop(), [requests]);

  // The correction counts only for the build the server solved, and only while the controls show
  // that build: an edit not solved yet (or failed) leaves no table for the setup on screen.
  const current = correction !== null && sameBuild(correction.config, shown) && sameBuild(config, shown);
  const sweepConfig = configOf(sweep, shown);
  const sweepSummary = isRecord(sweep?.summary) ? sweep.summary : {};
  const limit = isRecord(sweep?.travel) && isFiniteNumber(sweep.travel.limitDeg) ? sweep.travel.limitDeg : null;
  const ptdEnd = sweepSummary.ptdEndDeg;
  let gapForce: number | null = null;
  if (sweepConfig.ptd === true && isFiniteNumber(ptdEnd) && limit !== null && ptdEnd <= limit) {
    const f = interpolateFrame(sweep?.frames, ptdEnd)?.footKgf;
    gapForce = isFiniteNumber(f) ? f : null;
  }
  const restFoot = correction?.rest.footKgf ?? null;
  const startForce = restFoot === null ? null : Math.max(restFoot, start === "auto" ? (gapForce ?? restFoot + AUTO_OFFSET_KGF) : start);
  const maxFoot = isFiniteNumber(config.maxFoot) ? config.maxFoot : 0;
  const range = correction && startForce !== null ? { zeroFootKgf: startForce, fullFootKgf: Math.min(maxFoot, correction.reach.footMaxKgf) } : null;
  const problem = correction && range ? rangeProblem(correction.rest.footKgf, range) : null;
  const startReady = start !== "auto" || sameBuild(sweepConfig, shown);
  const summary = isRecord(response?.summary) ? response.summary : {};
  const built = duzirOetup?.config ?? standardCorrection?.config ?? null;
  const setMaxFoot = (v: number) => {
    session.setNumber("maxFoot", v);
    session.commitDrag();
  };

  const maxFootSlider = description.sliders.maxFoot;
  const [preloadOpen, setPreloadOpen] = useState(false);
  const preloadSlider = description.sliders.preload;
  const liveNote = session.live
    ? "Following your pedal: the foot force on it (from the brake sensor) moves it to the travel where this setup needs that force."
    : t.brakeZeroMeasured
      ? "The live preview starts once the foot force calibration below is ready."
      : "The live preview needs your brake's zero point first: Measure zero point, under Foot force mode below.";

  return (
    <PedalView
      pedal="brake"
      session={session}
      description={description}
      liveOn={liveOn}
      liveUsable={liveUsable}
      onLiveChange={onLiveChange}
      following={liveOn && liveUsable}
      liveNote={liveNote}
      visible={visible}
      extras={{
        deadZoneKgf: startForce,
        restOverride: rest,
        afterPreload: (
          <>
            <Button size="sm" variant="outline" className="mt-2" onClick={() => setPreloadOpen(true)}>
              Measure
            </Button>
            {preloadOpen && (
              <PreloadDialog
                open
                onClose={() => setPreloadOpen(false)}
                correction={correction}
                lowest={minimumPreload(summary, preloadSlider?.min)}
                highest={isFiniteNumber(preloadSlider?.max) ? preloadSlider.max : null}
                onUse={(n) => {
                  session.setNumber("preload", n);
                  session.commitDrag();
                }}
              />
            )}
          </>
        ),
        topControls: maxFootSlider ? (
          <FootForceRange
            start={start}
            startForce={startForce}
            maxFoot={maxFoot}
            slider={maxFootSlider}
            reachKgf={correction?.reach.footMaxKgf ?? null}
            ptd={config.ptd === true}
            gapForce={gapForce}
            problem={problem}
            onStart={setStart}
            onMaxFoot={(v) => session.setNumber("maxFoot", v)}
            onCommit={session.commitDrag}
          />
        ) : undefined,
        afterSliders: description.sliders.spacerMm ? (
          <SpacerChooser
            spacerMm={isFiniteNumber(config.spacerMm) ? config.spacerMm : 0}
            summary={summary}
            maxFoot={maxFoot}
            onFit={(mm) => {
              session.setNumber("spacerMm", mm);
              session.commitDrag();
            }}
          />
        ) : undefined,
        bottomControls: built ? (
          <Button
            size="sm"
            variant="outline"
            disabled={sameBuild(config, built as unknown as JsonRecord)}
            title="Puts springs, leverage, tie-rod, preload, end stop and face height back to how your brake is built."
            onClick={() => session.loadConfig(withBuildOf(config, built as unknown as JsonRecord))}
          >
            Back to how my brake is built
          </Button>
        ) : undefined,
        footer:
          response?.validGeometry === true ? (
            <BrakeCalibrationCard
              config={shown}
              correction={correction}
              current={current}
              error={corr.error}
              calculating={corr.calculating}
              range={range}
              startReady={startReady}
              rangeProblem={problem}
              visible={visible}
              onStart={setStart}
              onMaxFoot={setMaxFoot}
              onLoadConfig={session.loadConfig}
            />
          ) : undefined,
      }}
    />
  );
}
