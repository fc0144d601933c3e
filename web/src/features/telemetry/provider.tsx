/**
 * Binds the telemetry engine to React. The slow state is a context; the live readings are a
 * source each live display subscribes to, so that the many live updates a second re-render only
 * the live displays.
 */
import { createContext, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { useNavigate } from "react-router";
import { UnappliedChangesGuard } from "@/features/telemetry/unapplied-changes-guard";
import { TelemetryEngine } from "@/features/telemetry/engine";
import { pageHost, type TelemetryHost } from "@/features/telemetry/host";
import type { ProfileOperations } from "@/features/telemetry/operations";
import type { LiveState, TelemetryState } from "@/features/telemetry/types";
import { hasFeatureAt, type FeatureGate } from "@/features/pedal";
import { START_PATH } from "@/lib/paths";

export type TelemetryContextValue = Omit<TelemetryState, "savedConfig" | "savedCurves" | "appVersion"> &
  Omit<ProfileOperations, "loadInto"> & {
    hasFeature: (gate: FeatureGate) => boolean;
    pauseHardware: () => void;
    resumeHardware: () => void;
  };

export type LiveTelemetryValue = LiveState;

export const TelemetryContext = createContext<TelemetryContextValue | null>(null);
/** The live readings as a source to read and watch without re-rendering at every publication. */
export interface LiveSource {
  subscribe: (listener: () => void) => () => void;
  get: () => LiveState;
  /**
   * Runs a live display's `write` for a new reading: at the next animation frame while the reads
   * follow the frames, once however often it is asked before then; at once while they follow a
   * timer. Answers what cancels a write still waiting.
   */
  atNextFrame: (write: () => void) => () => void;
}

/**
 * The live displays' writes of one frame, run together in that frame. While the reads follow the
 * animation frames, a display written when the reading arrives, between frames, would have the
 * web view render the page at once and then again for the frame itself, whose callback runs the
 * next read: each reading would cost two renders and two reads. While they follow a timer, a
 * write waiting for a frame would only add one, so it is done at once.
 */
class FrameWrites {
  readonly #pending = new Set<() => void>();
  #requested = false;
  constructor(
    private readonly requestFrame: (callback: () => void) => unknown,
    private readonly readsFollowFrames: () => boolean,
  ) {}

  readonly atNextFrame = (write: () => void): (() => void) => {
    if (!this.readsFollowFrames()) {
      write();
      return () => {};
    }
    this.#pending.add(write);
    if (!this.#requested) {
      this.#requested = true;
      this.requestFrame(this.#run);
    }
    return () => this.#pending.delete(write);
  };

  readonly #run = (): void => {
    this.#requested = false;
    const writes = [...this.#pending];
    this.#pending.clear();
    for (const write of writes) write();
  };
}
const LiveSourceContext = createContext<LiveSource | null>(null);

export function useTelemetry(): TelemetryContextValue {
  const context = useContext(TelemetryContext);
  if (!context) throw new Error("useTelemetry must be used within a TelemetryProvider");
  return context;
}

/**
 * Every live publication. A subscription of the component itself: a context provider here would
 * have React search the whole dashboard for its readers at every publication.
 */
export function useLiveTelemetry(): LiveTelemetryValue {
  const source = useContext(LiveSourceContext);
  if (!source) throw new Error("useLiveTelemetry must be used within a TelemetryProvider");
  return useSyncExternalStore(source.subscribe, source.get);
}

export function useLiveSource(): LiveSource {
  const source = useContext(LiveSourceContext);
  if (!source) throw new Error("useLiveSource must be used within a TelemetryProvider");
  return source;
}

/**
 * The part of the live readings that `select` takes: the component re-renders only when that
 * part changes, so a live display re-renders alone and a card around it only when what it shows
 * changes. `select` answers a number, text or boolean.
 */
export function useLiveValue<T extends number | string | boolean>(select: (live: LiveState) => T): T {
  const source = useLiveSource();
  return useSyncExternalStore(source.subscribe, () => select(source.get()));
}

/**
 * A live display that follows the readings without rendering: `write` gets the part of the
 * readings `select` takes, once when the component renders and then, at the next animation frame
 * after each publication, when that part changed, and puts it into the display's own nodes. A
 * display that React renders at every reading costs a render, a commit and a scheduled task each
 * time, which with the focus is every frame; written straight into its nodes it costs the DOM
 * change alone.
 */
export function useLiveWrite<T extends number | string | boolean | null>(select: (live: LiveState) => T, write: (value: T) => void): void {
  const source = useLiveSource();
  const latest = useRef<LiveWrite<T>>({ source, select, write, written: false, last: undefined });
  // A render may bring another `select` (new points, another channel) or `write`: applied at once.
  useLayoutEffect(() => {
    latest.current = { source, select, write, written: false, last: undefined };
    writeLatest(latest.current);
  });
  useLayoutEffect(() => {
    const writeNow = () => writeLatest(latest.current);
    let cancel = () => {};
    const unsubscribe = source.subscribe(() => {
      cancel = source.atNextFrame(writeNow);
    });
    return () => {
      unsubscribe();
      cancel();
    };
  }, [source]);
}

interface LiveWrite<T> {
  source: LiveSource;
  select: (live: LiveState) => T;
  write: (value: T) => void;
  written: boolean;
  last: T | undefined;
}

function writeLatest<T>(live: LiveWrite<T>): void {
  const value = live.select(live.source.get());
  if (live.written && Object.is(value, live.last)) return;
  live.written = true;
  live.last = value;
  live.write(value);
}

/**
 * The pedal's owner on every dashboard path. `host` replaces the page's surroundings (the shell,
 * timers, storage) in tests.
 */
export function TelemetryProvider({ children, host }: { children: ReactNode; host?: TelemetryHost }) {
  const navigate = useNavigate();
  const [{ engine, liveSource }] = useState(() => {
    const surroundings = host ?? pageHost();
    const telemetry = new TelemetryEngine(surroundings);
    const frames = new FrameWrites(surroundings.requestFrame, () => telemetry.readsFollowFrames);
    const source: LiveSource = { subscribe: telemetry.store.subscribeLive, get: telemetry.store.getLive, atNextFrame: frames.atNextFrame };
    return { engine: telemetry, liveSource: source };
  });
  useEffect(() => {
    engine.setGoHome(() => void navigate(START_PATH));
  }, [engine, navigate]);
  useEffect(() => {
    engine.start();
    return () => engine.dispose();
  }, [engine]);

  const state = useSyncExternalStore(engine.store.subscribe, engine.store.getState);
  const { firmware } = state;
  const hasFeature = useMemo(
    () => (gate: FeatureGate) => firmware !== null && hasFeatureAt(firmware.version, gate),
    [firmware],
  );

  const value = useMemo<TelemetryContextValue>(() => {
    const shown: Partial<TelemetryState> = { ...state };
    delete shown.savedConfig;
    delete shown.savedCurves;
    delete shown.appVersion;
    const operations: Partial<ProfileOperations> = { ...engine.ops };
    delete operations.loadInto;
    return {
      ...(shown as Omit<TelemetryState, "savedConfig" | "savedCurves" | "appVersion">),
      ...(operations as Omit<ProfileOperations, "loadInto">),
      hasFeature,
      pauseHardware: engine.pauseHardware,
      resumeHardware: engine.resumeHardware,
    };
  }, [state, engine, hasFeature]);

  return (
    <TelemetryContext.Provider value={value}>
      <LiveSourceContext.Provider value={liveSource}>
        {children}
      </LiveSourceContext.Provider>
      <UnappliedChangesGuard
        isDirty={state.isDirty}
        loadedSlot={state.loadedSlot}
        connected={state.connectionStatus === "connected"}
      />
    </TelemetryContext.Provider>
  );
}
