import { render, screen, waitFor } from "@testing-library/react";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { AvailabilityChecker, type CheckerTimers } from "@/features/configurator";
import {
  ConfiguratorAvailabilityProvider,
  isConfiguratorAvailable,
  useConfiguratorAvailability,
} from "@/features/configurator";
import { createConfiguratorClient } from "@/features/configurator";
import { pacerFor } from "@/features/configurator";
import { description, startTestServer, type TestServer } from "../../support/configurator-server";
import { must } from "../../support/telemetry-harness";

let server: TestServer;

beforeAll(async () => {
  server = await startTestServer();
});

afterAll(async () => {
  await server.close();
});

/** Timers the test fires by hand, so the schedule is visible without waiting for it. */
function manualTimers() {
  const pending = new Map<number, { run: () => void; ms: number }>();
  let next = 1;
  const timers: CheckerTimers = {
    setTimeout: (run, ms) => {
      pending.set(next, { run, ms });
      return next++;
    },
    clearTimeout: (id) => {
      pending.delete(id as number);
    },
  };
  return {
    timers,
    delays: () => [...pending.values()].map((t) => t.ms),
    fire() {
      const [id, timer] = must([...pending.entries()][0]);
      pending.delete(id);
      timer.run();
    },
  };
}

const good = () => server.answer("GET", "/meta", { body: description("m7") });
const bad = () => server.answer("GET", "/meta", { status: 503 });

describe("the availability schedule", () => {
  let info: ReturnType<typeof vi.spyOn>;
  let warn: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    info = vi.spyOn(console, "info").mockImplementation(() => {});
    warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  });

  it("shows a first failure at once, tolerates one failure after a good check, then gives up", async () => {
    const clock = manualTimers();
    const client = createConfiguratorClient(server.origin, "app");
    const checker = new AvailabilityChecker(async () => client, clock.timers);
    const state = () => checker.availability.state;
    checker.start();
    expect(state()).toBe("checking");

    const steps: [() => void, string, number][] = [
      [bad, "unavailable", 30_000],
      [good, "available", 300_000],
      [bad, "available", 30_000],
      [bad, "unavailable", 30_000],
      [bad, "unavailable", 30_000],
      [good, "available", 300_000],
      [bad, "available", 30_000],
      [good, "available", 300_000],
    ];
    for (const [index, [answer, shown, delay]] of steps.entries()) {
      answer();
      if (index > 0) clock.fire();
      await vi.waitFor(() => expect(clock.delays()).toEqual([delay]));
      expect(state()).toBe(shown);
    }
    checker.stop();
    expect(clock.delays()).toEqual([]);

    const lines = [...info.mock.calls, ...warn.mock.calls].map((c: unknown[]) => c[0]);
    expect(lines).toContain(`[Configurator] HVN server unavailable: Can't reach HVN's server. Check your internet connection, or try again later.`);
    expect(lines).toContain("[Configurator] HVN server answers (model m7)");
    expect(warn.mock.calls.map((c: unknown[]) => c[0])).toEqual([
      "[Configurator] HVN server didn't answer once, asking again soon: Can't reach HVN's server. Check your internet connection, or try again later.",
      "[Configurator] HVN server didn't answer once, asking again soon: Can't reach HVN's server. Check your internet connection, or try again later.",
    ]);
    expect(pacerFor(client).intervalMs).toBe(250);
  });

  it("ignores a check overtaken by a recheck", async () => {
    const clock = manualTimers();
    let calls = 0;
    const client = createConfiguratorClient(server.origin, "app");
    const checker = new AvailabilityChecker(async () => {
      calls++;
      if (calls === 1) throw new Error("first attempt");
      return client;
    }, clock.timers);
    good();
    checker.start();
    checker.recheck();
    await vi.waitFor(() => expect(checker.availability.state).toBe("available"));
    expect(clock.delays()).toEqual([300_000]);
    expect(info.mock.calls.map((c: unknown[]) => c[0])).toEqual(["[Configurator] HVN server answers (model m7)"]);
  });

  it("without a configurator says why and keeps asking every 30 s", async () => {
    const clock = manualTimers();
    const checker = new AvailabilityChecker(() => Promise.reject(new Error("The pedal configurator is not available in this build.")), clock.timers);
    checker.start();
    await vi.waitFor(() => expect(checker.availability).toEqual({ state: "unavailable", reason: "The pedal configurator is not available in this build." }));
    expect(clock.delays()).toEqual([30_000]);
  });
});

function Shown() {
  const { availability } = useConfiguratorAvailability();
  const available = isConfiguratorAvailable();
  return <p data-testid="availability">{`${availability.state} ${String(available)}`}</p>;
}

describe("the availability provider", () => {
  it("checks when placed and tells its views", async () => {
    good();
    render(
      <ConfiguratorAvailabilityProvider factory={async () => createConfiguratorClient(server.origin, "app")}>
        <Shown />
      </ConfiguratorAvailabilityProvider>,
    );
    expect(screen.getByTestId("availability").textContent).toBe("checking false");
    await waitFor(() => expect(screen.getByTestId("availability").textContent).toBe("available true"));
  });

  it("must be there for its hook", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Shown />)).toThrow("useConfiguratorAvailability must be used within a ConfiguratorAvailabilityProvider");
  });
});
