import { act, render, screen, waitFor } from "@testing-library/react";
import { Profiler, useRef, useState, type ReactNode } from "react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { BrakeForceProvider, useBrakeForce } from "@/features/brake-force";
import { ConfiguratorAvailabilityProvider } from "@/features/configurator";
import { createConfiguratorClient } from "@/features/configurator";
import {
  pageHost,
  TelemetryProvider,
  useLiveSource,
  useLiveTelemetry,
  useLiveValue,
  useLiveWrite,
  useTelemetry,
} from "@/features/telemetry";
import { LiveOutputMeter } from "@/views/calibration-curves/output-meter";
import { fakeShell } from "../../support/fake";
import { brakeCorrection } from "../../support/brake-correction";
import { description, startTestServer, type TestServer } from "../../support/configurator-server";
import { must, pedalOf, stored } from "../../support/telemetry-harness";

function inRouter(element: ReactNode, path = "/dashboard") {
  const router = createMemoryRouter(
    [
      { path: "/", element: <p data-testid="home">home</p> },
      { path: "/dashboard", element },
    ],
    { initialEntries: [path] },
  );
  render(<RouterProvider router={router} />);
  return router;
}

/** `children` under the telemetry provider, once the fake pedal is connected and read. */
async function withPedal(children: ReactNode) {
  inRouter(<TelemetryProvider>{children}</TelemetryProvider>);
  await act(() => vi.advanceTimersByTimeAsync(1200));
}

/** Until the next live reading: without the focus (as here) the pedal is read ten times a second. */
const nextReading = () => act(() => vi.advanceTimersByTimeAsync(150));

beforeEach(() => {
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("the telemetry hooks", () => {
  it.each([
    ["useTelemetry", () => useTelemetry()],
    ["useLiveTelemetry", () => useLiveTelemetry()],
    ["useLiveSource", () => useLiveSource()],
  ])("%s needs the provider", (name, hook) => {
    function Uses() {
      hook();
      return null;
    }
    expect(() => render(<Uses />)).toThrow(`${name} must be used within a TelemetryProvider`);
  });
});

describe("the telemetry provider", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("re-renders a live display that takes a part of the readings only when that part changes", async () => {
    const shell = fakeShell();
    let wholeRenders = 0;
    let partRenders = 0;
    function Whole() {
      useLiveTelemetry();
      wholeRenders++;
      return null;
    }
    function Part() {
      const pressed = useLiveValue((live) => live.rawValues.ch2 >= 9_000_000);
      partRenders++;
      return <p data-testid="part">{String(pressed)}</p>;
    }
    await withPedal(
      <>
        <Whole />
        <Part />
      </>,
    );
    expect(screen.getByTestId("part").textContent).toBe("false");
    const [wholeBefore, partBefore] = [wholeRenders, partRenders];
    for (const value of [8_800_000, 8_900_000]) {
      pedalOf(shell).state.live.raw.ch2 = value;
      await nextReading();
    }
    expect(wholeRenders).toBeGreaterThan(wholeBefore);
    expect(partRenders).toBe(partBefore);
    pedalOf(shell).state.live.raw.ch2 = 9_100_000;
    await nextReading();
    expect(screen.getByTestId("part").textContent).toBe("true");
    expect(partRenders).toBe(partBefore + 1);
  });

  it("re-renders only the live displays with the live readings", async () => {
    const shell = fakeShell();
    let slowRenders = 0;
    let liveRenders = 0;
    function Slow() {
      const { connectionStatus, loadedSlot } = useTelemetry();
      slowRenders++;
      return <p data-testid="slow">{`${connectionStatus} P${loadedSlot}`}</p>;
    }
    function Live() {
      const { rawValues } = useLiveTelemetry();
      liveRenders++;
      return <p data-testid="live">{rawValues.ch2}</p>;
    }
    await withPedal(
      <>
        <Slow />
        <Live />
      </>,
    );
    expect(screen.getByTestId("slow").textContent).toBe("connected P1");
    expect(screen.getByTestId("live").textContent).toBe("8793125");
    const [slowBefore, liveBefore] = [slowRenders, liveRenders];
    for (const value of [8_800_000, 8_900_000, 9_000_000]) {
      pedalOf(shell).state.live.raw.ch2 = value;
      await nextReading();
      expect(screen.getByTestId("live").textContent).toBe(String(value));
    }
    expect(liveRenders).toBeGreaterThan(liveBefore);
    expect(slowRenders).toBe(slowBefore);
  });

  it("writes a live display at each change of its part of the readings without rendering it", async () => {
    const shell = fakeShell();
    let renders = 0;
    let writes = 0;
    let setThreshold: (value: number) => void = () => {};
    function Pressed() {
      const [threshold, set] = useState(9_000_000);
      setThreshold = set;
      const node = useRef<HTMLParagraphElement>(null);
      useLiveWrite(
        (live) => (live.rawValues.ch2 >= threshold ? "pressed" : "up"),
        (text) => {
          writes++;
          if (node.current) node.current.textContent = text;
        },
      );
      renders++;
      return <p data-testid="pressed" ref={node} />;
    }
    await withPedal(<Pressed />);
    const shown = () => screen.getByTestId("pressed").textContent;
    expect(shown()).toBe("up");
    const [rendersBefore, writesBefore] = [renders, writes];
    pedalOf(shell).state.live.raw.ch2 = 9_100_000;
    await nextReading();
    expect(shown()).toBe("pressed");
    // The same text again is not written again.
    pedalOf(shell).state.live.raw.ch2 = 9_200_000;
    await nextReading();
    expect(writes).toBe(writesBefore + 1);
    expect(renders).toBe(rendersBefore);
    // A render that brings another selection shows it at once, before any new reading.
    act(() => setThreshold(9_500_000));
    expect(shown()).toBe("up");
  });

  it.each([
    ["with the focus, when the reads follow the frames: at the next frame", true, false],
    ["without it, when they follow a timer: at once", false, true],
  ])("writes a live display's new reading %s", async (_, focused, atOnce) => {
    const shell = fakeShell();
    const frames: (() => void)[] = [];
    const host = { ...pageHost(), hasFocus: () => focused, requestFrame: (callback: () => void) => frames.push(callback), cancelFrame: () => {} };
    const writes: string[] = [];
    function Shown() {
      useLiveWrite(
        (live) => String(live.rawValues.ch2),
        (text) => void writes.push(text),
      );
      return null;
    }
    inRouter(
      <TelemetryProvider host={host}>
        <Shown />
      </TelemetryProvider>,
    );
    const runFrames = () => act(() => frames.splice(0).forEach((frame) => frame()));
    // Connected, then one read at the next frame or after a tenth of a second.
    await act(() => vi.advanceTimersByTimeAsync(1200));
    runFrames();
    await nextReading();
    runFrames();
    pedalOf(shell).state.live.raw.ch2 = 8_800_000;
    const before = writes.length;
    runFrames();
    await nextReading();
    expect(writes.slice(before)).toEqual(atOnce ? ["8800000"] : []);
    runFrames();
    expect(writes.slice(before)).toEqual(["8800000"]);
  });

  it("moves a live output meter with the readings without rendering it", async () => {
    const shell = fakeShell();
    let commits = 0;
    await withPedal(
      <Profiler id="meter" onRender={() => commits++}>
        <LiveOutputMeter label="Active Output" meterLabel="Brake active output" read={(live) => live.gamepadValues.axis_2} />
      </Profiler>,
    );
    const meter = screen.getByRole("meter", { name: "Brake active output" });
    const before = commits;
    for (const [value, percent] of [
      [13_107, "20.00%"],
      [65_535, "100.00%"],
    ] as const) {
      pedalOf(shell).state.live.gamepad.axis_2 = value;
      await nextReading();
      expect(meter.getAttribute("aria-valuenow")).toBe(String(value));
      expect(meter.textContent).toBe(percent + percent);
    }
    expect(commits).toBe(before);
  });

  it("goes back to the start screen a minute after the pedal is gone", async () => {
    fakeShell({ pedal: { plugged: false } });
    const router = inRouter(
      <TelemetryProvider>
        <p>dashboard</p>
      </TelemetryProvider>,
    );
    await act(() => vi.advanceTimersByTimeAsync(59_000));
    expect(router.state.location.pathname).toBe("/dashboard");
    await act(() => vi.advanceTimersByTimeAsync(2_000));
    expect(router.state.location.pathname).toBe("/");
  });
});

describe("the brake force provider", () => {
  let server: TestServer;
  beforeAll(async () => {
    server = await startTestServer();
  });
  afterAll(async () => {
    await server.close();
  });
  afterEach(() => {
    server.received.length = 0;
  });

  function Source() {
    const { conversion, setupConfig, rememberSetup, standardCorrection } = useBrakeForce();
    return (
      <>
        <p data-testid="source">{conversion?.source ?? "none"}</p>
        <p data-testid="setup">{setupConfig ? String(setupConfig.BJ) : "-"}</p>
        <button
          onClick={() => standardCorrection && rememberSetup({ ...standardCorrection.config, BJ: 44 }, standardCorrection, true)}
        >
          remember
        </button>
      </>
    );
  }

  function dashboard() {
    return (
      <TelemetryProvider>
        <ConfiguratorAvailabilityProvider factory={async () => createConfiguratorClient(server.origin, "app")}>
          <BrakeForceProvider>
            <Source />
          </BrakeForceProvider>
        </ConfiguratorAvailabilityProvider>
      </TelemetryProvider>
    );
  }

  it("asks the server for the standard setup, then prefers this pedal's remembered setup", async () => {
    fakeShell();
    server.answer("GET", "/meta", { body: description("m7") });
    server.answer("POST", "/brake/correction", { body: brakeCorrection("m7") });
    inRouter(dashboard());
    await waitFor(() => expect(screen.getByTestId("source").textContent).toBe("standardSetup"));
    expect(JSON.parse(must(server.received.find((r) => r.path === "/brake/correction")).body)).toEqual({ config: { BJ: 40 } });
    // The server left spacerMm out; it is kept as no spacers fitted.
    expect(stored("hvnStandardBrakeCorrection")).toMatchObject({ modelVersion: "m7", config: { spacerMm: 0 } });

    await act(async () => screen.getByRole("button", { name: "remember" }).click());
    expect(screen.getByTestId("source").textContent).toBe("duzirOetup");
    expect(screen.getByTestId("setup").textContent).toBe("44");
    const setups = stored("hvnBrakeSetupByPedal") as Record<string, unknown>;
    expect(Object.keys(setups)).toEqual(["303132333435363738393A3B"]);
    expect(setups["303132333435363738393A3B"]).toMatchObject({ taredAtRest: true, config: { BJ: 44 } });
  });

  it("keeps a stored standard setup of the server's model without asking", async () => {
    fakeShell();
    localStorage.setItem("hvnStandardBrakeCorrection", JSON.stringify(brakeCorrection("m7")));
    server.answer("GET", "/meta", { body: description("m7") });
    inRouter(dashboard());
    expect(await screen.findByText("standardSetup")).toBeTruthy();
    await waitFor(() => expect(server.received.some((r) => r.path === "/meta")).toBe(true));
    expect(server.received.some((r) => r.path === "/brake/correction")).toBe(false);
  });

  it("uses the pedal's own table in foot force mode", async () => {
    fakeShell({
      pedal: { brakeZero: 8_800_000 },
      commands: {
        read_brake_linearization: { result: { enabled: true, startCounts: 0, stepCounts: 1000, tableId: 7, footCenti: [100, 200] } },
      },
    });
    server.answer("GET", "/meta", { status: 503 });
    inRouter(dashboard());
    await waitFor(() => expect(screen.getByTestId("source").textContent).toBe("pedalTable"));
    expect(screen.getByTestId("setup").textContent).toBe("-");
  });
});
