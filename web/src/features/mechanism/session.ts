/**
 * One pedal's mechanism session: the configuration the user edits, the solver's answers for it
 * and the queue that sends the edits one at a time, paced as the server asks. Waiting items are
 * coalesced so that a fast drag never builds a backlog; a failed solve is dropped, never retried
 * by itself, and with nothing else to send the controls return to the configuration last solved.
 */
import {
  errorMessage,
  type ConfiguratorClient,
  type MechanicalConfig,
  type PedalKind,
  type SolvePacer,
  type SolveRequest,
  type SolveResponse,
} from "@/features/configurator";
import type { KeyStore } from "@/lib/key-store";
import { isFiniteNumber, isRecord, type JsonRecord } from "@/lib/records";
import { interpolateFrame, restoreConfig, restoreRecord } from "@/features/mechanism/restore";

export const DRAG_SETTLE_MS = 150;
export const UNREADABLE_SOLVE_TEXT = "The HVN server sent a solve answer this app can't read.";

export const sessionKey = (pedal: PedalKind) => `hvnBetaSession.${pedal}`;

export interface SessionTimers {
  setTimeout: (callback: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

const browserTimers: SessionTimers = {
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface Notice {
  text: string;
  blocked: boolean;
}

export interface SessionState {
  config: MechanicalConfig;
  sweep: SolveResponse | null;
  single: SolveResponse | null;
  manualTravel: number;
  error: string | null;
  notice: Notice | null;
}

interface QueueItem {
  request: SolveRequest;
  onApplied: boolean;
  onResult?: (answer: SolveResponse) => void;
}

export interface SessionOptions {
  pedal: PedalKind;
  defaults: MechanicalConfig;
  client: Pick<ConfiguratorClient, "solve">;
  pacer: SolvePacer;
  storage?: KeyStore | null;
  timers?: SessionTimers;
}

type Value = number | string | boolean;

export class MechanismSession {
  readonly pedal: PedalKind;
  readonly defaults: MechanicalConfig;
  #state: SessionState;
  #confirmed: MechanicalConfig;
  #queue: QueueItem[] = [];
  #busy = false;
  #mounted = false;
  #pendingDrag: { type: "set"; field: string; value: Value } | null = null;
  #dragTimer: unknown = null;
  #pacingTimer: unknown = null;
  #liveTravel: number | null = null;
  readonly #listeners = new Set<() => void>();
  readonly #client: Pick<ConfiguratorClient, "solve">;
  readonly #pacer: SolvePacer;
  readonly #storage: KeyStore | null;
  readonly #timers: SessionTimers;

  constructor(options: SessionOptions) {
    this.pedal = options.pedal;
    this.defaults = options.defaults;
    this.#client = options.client;
    this.#pacer = options.pacer;
    this.#storage = options.storage ?? null;
    this.#timers = options.timers ?? browserTimers;
    const { config, travel } = restoreRecord(this.defaults, this.#read());
    this.#confirmed = config;
    this.#state = { config, sweep: null, single: null, manualTravel: travel, error: null, notice: null };
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  readonly getSnapshot = (): SessionState => this.#state;

  /** The view is shown: solve the restored configuration. */
  start(): void {
    this.#mounted = true;
    this.#queue = [{ request: { config: this.#confirmed }, onApplied: false }];
    this.#pump();
  }

  /** The view went away: timers stop, a late answer is only noted by the pacer. */
  stop(): void {
    this.#mounted = false;
    this.#cancelDrag();
    if (this.#pacingTimer !== null) this.#timers.clearTimeout(this.#pacingTimer);
    this.#pacingTimer = null;
  }

  /** The live travel the next drag step is solved at; the view keeps it current. */
  readonly setLiveTravel = (degrees: number | null): void => {
    this.#liveTravel = degrees;
  };

  readonly setTravel = (degrees: number): void => {
    if (!Number.isFinite(degrees)) return;
    this.#set({ manualTravel: degrees });
    this.#store();
  };

  readonly setNumber = (field: string, value: number): void => {
    const edit = { type: "set" as const, field, value };
    const config = { ...this.#state.config, [field]: value };
    this.#set({ config });
    this.#pendingDrag = edit;
    this.#enqueue({
      request: { config, edit, frames: "single", travelDeg: this.#liveTravel ?? this.#state.manualTravel },
      onApplied: true,
    });
    this.#cancelDrag(false);
    this.#dragTimer = this.#timers.setTimeout(() => {
      this.#dragTimer = null;
      this.commitDrag();
    }, DRAG_SETTLE_MS);
  };

  readonly commitDrag = (): void => {
    this.#cancelDrag(false);
    const edit = this.#pendingDrag;
    if (!edit) return;
    this.#pendingDrag = null;
    this.#enqueue({ request: { config: this.#state.config, edit }, onApplied: true });
  };

  readonly setOption = (field: string, value: string | boolean): void => {
    const config = { ...this.#state.config, [field]: value };
    this.#set({ config });
    this.#enqueue({ request: { config, edit: { type: "set", field, value } }, onApplied: true });
  };

  readonly tune = (action: string, phase?: number, onResult?: (answer: SolveResponse) => void): void => {
    const edit = phase === undefined ? { type: "tune" as const, action } : { type: "tune" as const, action, phase };
    this.#enqueue({ request: { config: this.#state.config, edit }, onApplied: true, onResult });
  };

  readonly loadConfig = (given: unknown): void => {
    const config = restoreConfig(this.defaults, given);
    this.#cancelDrag();
    this.#set({ config, notice: null, manualTravel: 0 });
    this.#queue = [{ request: { config }, onApplied: false }];
    this.#pump();
  };

  readonly clearNotice = (): void => this.#set({ notice: null });

  #cancelDrag(dropEdit = true): void {
    if (this.#dragTimer !== null) this.#timers.clearTimeout(this.#dragTimer);
    this.#dragTimer = null;
    if (dropEdit) this.#pendingDrag = null;
  }

  #enqueue(item: QueueItem): void {
    const last = this.#queue[this.#queue.length - 1];
    const sameField =
      last?.request.edit?.type === "set" &&
      item.request.edit?.type === "set" &&
      last.request.edit.field === item.request.edit.field;
    if (last && (last.request.frames === "single" || sameField)) this.#queue[this.#queue.length - 1] = item;
    else this.#queue.push(item);
    this.#pump();
  }

  #pump(): void {
    if (!this.#mounted || this.#busy || this.#queue.length === 0) return;
    const wait = this.#pacer.waitMs();
    if (wait > 0) {
      this.#pacingTimer ??= this.#timers.setTimeout(() => {
        this.#pacingTimer = null;
        this.#pump();
      }, wait);
      return;
    }
    const item = this.#queue.shift() as QueueItem;
    const request = item.onApplied ? { ...item.request, config: this.#confirmed } : item.request;
    this.#busy = true;
    this.#pacer.started();
    void this.#client
      .solve(this.pedal, request)
      .then((answer) => this.#answered(item, request, answer))
      .catch((error: unknown) => this.#failed(error))
      .finally(() => {
        this.#busy = false;
        this.#pump();
      });
  }

  #answered(item: QueueItem, request: SolveRequest, answer: SolveResponse): void {
    this.#pacer.note(answer);
    if (!this.#mounted) return;
    if (!isRecord(answer) || !isRecord(answer.config)) throw new Error(UNREADABLE_SOLVE_TEXT);
    this.#confirmed = restoreConfig(this.defaults, answer.config);
    this.#store();
    const next: Partial<SessionState> = { error: null };
    if (this.#queue.length === 0) next.config = this.#confirmed;
    if (request.frames === "single") next.single = answer;
    else {
      next.sweep = answer;
      next.single = null;
    }
    const result = isRecord(answer.editResult) ? answer.editResult : null;
    if (result && typeof result.message === "string") next.notice = { text: result.message, blocked: result.changed !== true };
    else if (request.edit) next.notice = null;
    this.#set(next);
    item.onResult?.(answer);
  }

  /**
   * A failed solve keeps the confirmed configuration and the answers. With no later edit on its
   * way (queued, or a drag step still to be swept), the controls go back to what the server last
   * settled, so that they never show a setup that nothing was solved for.
   */
  #failed(error: unknown): void {
    if (!this.#mounted) return;
    const change: Partial<SessionState> = { error: errorMessage(error) };
    if (this.#queue.length === 0 && this.#pendingDrag === null) change.config = this.#confirmed;
    this.#set(change);
  }

  #set(change: Partial<SessionState>): void {
    this.#state = { ...this.#state, ...change };
    for (const listener of [...this.#listeners]) listener();
  }

  #read(): unknown {
    try {
      const text = this.#storage?.getItem(sessionKey(this.pedal));
      return text ? (JSON.parse(text) as unknown) : null;
    } catch {
      return null;
    }
  }

  #store(): void {
    try {
      this.#storage?.setItem(sessionKey(this.pedal), JSON.stringify({ config: this.#confirmed, travel: this.#state.manualTravel }));
    } catch {
      // Storage that refuses keeps nothing; the session goes on.
    }
  }
}

/** The answer to show, the frame to draw and the travel it is drawn at. */
export function sessionView(state: SessionState, liveTravel: number | null) {
  const response = state.single ?? state.sweep;
  const travelInfo = isRecord(response?.travel) ? response.travel : null;
  const limit = isFiniteNumber(travelInfo?.limitDeg) ? Math.max(0, travelInfo.limitDeg) : 0;
  const travel = Math.min(limit, Math.max(0, liveTravel ?? state.manualTravel));
  const singleFrames = state.single?.frames;
  const frame: JsonRecord | null =
    Array.isArray(singleFrames) && isRecord(singleFrames[0])
      ? singleFrames[0]
      : interpolateFrame(state.sweep?.frames, travel);
  return {
    response,
    frame,
    travel,
    live: liveTravel !== null,
    loading: response === null && state.error === null,
  };
}
