import { vi } from "vitest";
import { pageHost, TelemetryEngine, type TelemetryHost } from "@/features/telemetry";
import type { FakePedal } from "../fakes/fake-pedal";
import type { FakeShellConfig, FakeShellControl } from "../fakes/fake-shell";
import { fakeShell } from "./fake";

export interface Harness {
  shell: FakeShellControl;
  engine: TelemetryEngine;
  /** What the window looks like to the engine. */
  page: { hidden: boolean; focused: boolean };
  goHome: ReturnType<typeof vi.fn>;
  /** Every command call with the fake clock's time when it was made. */
  timeline: { cmd: string; at: number; args: Record<string, unknown> }[];
  console: { info: Spy; warn: Spy; error: Spy };
  /** The text of every console line of a level, its arguments joined like the console capture. */
  lines(level: "info" | "warn" | "error"): string[];
}

type Spy = ReturnType<typeof vi.spyOn>;

/** An engine on the real shell module, driven by the fake shell and its fake pedal, on fake timers. */
export function createHarness(config: FakeShellConfig = {}, overrides: Partial<TelemetryHost> = {}): Harness {
  const shell = fakeShell(config);
  const page = { hidden: false, focused: true };
  const timeline: Harness["timeline"] = [];
  const base = pageHost();
  const host: TelemetryHost = {
    ...base,
    invoke: (cmd, ...args) => {
      timeline.push({ cmd, at: Date.now(), args: (args[0] ?? {}) as Record<string, unknown> });
      return base.invoke(cmd, ...args);
    },
    isHidden: () => page.hidden,
    hasFocus: () => page.focused,
    ...overrides,
  };
  const spies = {
    info: vi.spyOn(console, "info").mockImplementation(() => {}),
    warn: vi.spyOn(console, "warn").mockImplementation(() => {}),
    error: vi.spyOn(console, "error").mockImplementation(() => {}),
  };
  const engine = new TelemetryEngine(host);
  const goHome = vi.fn();
  engine.setGoHome(goHome);
  return {
    shell,
    engine,
    page,
    goHome,
    timeline,
    console: spies,
    lines: (level) =>
      spies[level].mock.calls.map((args: unknown[]) =>
        args.map((a) => (typeof a === "string" ? a : a instanceof Error ? a.message : JSON.stringify(a))).join(" "),
      ),
  };
}

/** Lets the fake clock run, with every answer and timer due in that time. */
export async function run(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
}

export function calls(h: Harness, cmd: string): number {
  return h.timeline.filter((c) => c.cmd === cmd).length;
}

export const LIVE = { raw: { ch1: 1, ch2: 2, ch3: 3 }, gamepad: { axis_1: 10, axis_2: 20, axis_3: 30 } };

/** The answer of an operation, letting the fake clock run while it waits for the pedal. */
export async function settled<T>(operation: Promise<T>, ms = 200): Promise<T> {
  await run(ms);
  return operation;
}

/** What a rejecting operation ended with, caught at once so no rejection goes unhandled. */
export async function outcome<T>(operation: Promise<T>, ms = 200): Promise<{ value?: T; error?: unknown }> {
  const caught = operation.then(
    (value) => ({ value }),
    (error: unknown) => ({ error }),
  );
  await run(ms);
  return caught;
}

/** An engine connected to the fake pedal, polling, with its console quiet. */
export async function connected(...args: Parameters<typeof createHarness>): Promise<Harness> {
  const h = createHarness(...args);
  h.engine.start();
  await run(1100);
  return h;
}

/** The fake pedal behind a harness or a fake shell. */
export function pedalOf(source: Harness | FakeShellControl): FakePedal {
  const pedal = "engine" in source ? source.shell.pedal : source.pedal;
  if (!pedal) throw new Error("This fake shell has no pedal");
  return pedal;
}

/** A value a test expects to be there. */
export function must<T>(value: T | null | undefined): T {
  if (value === null || value === undefined) throw new Error("Expected a value");
  return value;
}

/** The JSON stored under a local-storage key. */
export function stored(key: string): unknown {
  return JSON.parse(localStorage.getItem(key) ?? "null") as unknown;
}
