import { useEffect, useState, useSyncExternalStore } from "react";
import { pacerFor, type ConfiguratorClient, type MechanicalConfig, type PedalKind, type SolveResponse } from "@/features/configurator";
import { pageStorage } from "@/lib/key-store";
import { MechanismSession, sessionView } from "@/features/mechanism/session";

export type LiveTravel = (config: MechanicalConfig, sweep: SolveResponse | null) => number | null;

/** One pedal's mechanism session for as long as its view is shown. */
export function useMechanismSession(
  pedal: PedalKind,
  defaults: MechanicalConfig,
  client: ConfiguratorClient,
  liveTravel?: LiveTravel,
) {
  const [session] = useState(
    () => new MechanismSession({ pedal, defaults, client, pacer: pacerFor(client), storage: pageStorage }),
  );
  useEffect(() => {
    session.start();
    return () => session.stop();
  }, [session]);
  const state = useSyncExternalStore(session.subscribe, session.getSnapshot);
  const live = liveTravel ? liveTravel(state.config, state.sweep) : null;
  const liveValue = live !== null && Number.isFinite(live) ? live : null;
  useEffect(() => {
    session.setLiveTravel(liveValue);
  }, [session, liveValue]);
  const view = sessionView(state, liveValue);
  return {
    ...view,
    config: state.config,
    sweep: state.sweep,
    error: state.error,
    notice: state.notice,
    setTravel: session.setTravel,
    setNumber: session.setNumber,
    commitDrag: session.commitDrag,
    setOption: session.setOption,
    tune: session.tune,
    loadConfig: session.loadConfig,
    clearNotice: session.clearNotice,
  };
}

export type MechanismSessionValue = ReturnType<typeof useMechanismSession>;
