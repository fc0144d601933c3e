import type { FakePedal, FakePedalOptions } from "./fake-pedal";

/** How a command or shell service answers. */
export interface ScriptedAnswer {
  result?: unknown;
  error?: unknown;
  /** Never settles. */
  pending?: boolean;
  /** Messages sent on the channel passed in argument `arg`, before the answer. */
  channelMessages?: { arg: string; messages: unknown[] }[];
  /** One answer per call; the last one repeats. */
  sequence?: ScriptedAnswer[];
}

export interface FakeShellConfig {
  /** Scripted answers by command name; they take precedence over the fake pedal. */
  commands?: Record<string, ScriptedAnswer>;
  /**
   * Commands answered by the test itself through window.__HVN_TEST_BACKEND__(cmd, args), which
   * resolves with { result } or { error } (a function the test exposes to the page).
   */
  forward?: string[];
  /** Scripted answers by "service.op", such as "app.version". */
  shell?: Record<string, ScriptedAnswer>;
  /** Subscriptions to these events fail with the given value. */
  listenErrors?: Record<string, unknown>;
  /** Options of the fake pedal, or false for none. */
  pedal?: FakePedalOptions | false;
  /** Milliseconds before each answer (0: the next task). */
  delayMs?: number;
}

export type RecordedCall =
  | { kind: "invoke"; cmd: string; args: Record<string, unknown> }
  | { kind: "shell"; service: string; op: string; args: Record<string, unknown> | undefined }
  | { kind: "listen"; event: string }
  | { kind: "unlisten"; event: string };

export interface FakeShellControl {
  calls: RecordedCall[];
  pedal: FakePedal | null;
  invokes(cmd?: string): Extract<RecordedCall, { kind: "invoke" }>[];
  shellCalls(service?: string, op?: string): Extract<RecordedCall, { kind: "shell" }>[];
  setAnswer(cmd: string, entry: ScriptedAnswer): void;
  setShellAnswer(key: string, entry: ScriptedAnswer): void;
  /** Pushes an event to its listeners; answers how many heard it. */
  emit(event: string, payload: unknown): number;
  /** Sends a message on a channel by its id. */
  send(channelId: number, message: unknown): void;
  listenerCount(event: string): number;
  /** The user closes the window. */
  requestClose(): void;
  readonly destroyed: boolean;
}

export function installFakeShell(
  target: object,
  config?: FakeShellConfig,
  pedalFactory?: (options?: FakePedalOptions) => FakePedal,
): FakeShellControl;

export function fakeShellScript(config?: FakeShellConfig): string;
