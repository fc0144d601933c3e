import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { TelemetryContextValue } from "@/features/telemetry";
import type { AppUpdateView, UpdateOffer } from "@/features/update";
import { fakeShell } from "../../support/fake";
import { renderDashboard } from "../../support/render-dashboard";

const OFFER: UpdateOffer = {
  version: "1.3.0",
  channel: "stable",
  notes: "Faster.",
  notesByVersion: [{ version: "1.3.0", notes: "Only this one." }],
  firmware: null,
  security: false,
  file: "setup.exe",
  installable: true,
};

const READY: AppUpdateView = {
  available: true,
  debug: false,
  kind: "deb",
  autoDownload: true,
  skipped: null,
  status: { state: "ready", offer: OFFER },
  afterUpdate: null,
};

function telemetry(more: Partial<TelemetryContextValue>): TelemetryContextValue {
  return {
    connectionStatus: "connected",
    firmware: null,
    compatibility: { ok: true },
    pedalUid: null,
    activeHardwareSlot: 1,
    loadedSlot: 1,
    isDirty: false,
    hasFeature: () => false,
    pauseHardware: () => {},
    resumeHardware: () => {},
    ...more,
  } as unknown as TelemetryContextValue;
}

describe("the update dialog with a ready update", () => {
  it.each<[string, boolean, number, string | null]>([
    ["unapplied changes block the restart and name the profile", true, 4, "You have unapplied changes to P4. Apply or discard them first, then restart."],
    ["without changes the restart is offered", false, 1, null],
  ])("%s", async (_name, isDirty, loadedSlot, warning) => {
    fakeShell({ pedal: false, commands: { app_update_state: { result: READY } } });
    renderDashboard(telemetry({ isDirty, loadedSlot }));
    const restart = await screen.findByRole("button", { name: "Restart to update" });
    expect((restart as HTMLButtonElement).disabled).toBe(isDirty);
    expect(screen.queryByText(/You have unapplied changes/)?.textContent ?? null).toBe(warning);
    expect(screen.getByText("Linux asks for the administrator password to install the new package.")).toBeTruthy();
    // One version of notes: its text without a heading.
    expect(screen.getByText("Only this one.")).toBeTruthy();
    expect(screen.queryByRole("heading", { name: "v1.3.0" })).toBeNull();
  });
});

describe("the compatibility lock for an application that is too old", () => {
  it("is fixed by a ready offer of the required version written with two numbers", async () => {
    fakeShell({ pedal: false, commands: { app_update_state: { result: { ...READY, autoDownload: true } } } });
    renderDashboard(
      telemetry({ compatibility: { ok: false, update: "app", app: "1.2.3", required: "1.3" } }),
      "/dashboard",
    );
    // The update dialog opens over it; the lock beside still offers the restart.
    expect(await screen.findByRole("button", { name: "Restart to update to v1.3.0", hidden: true })).toBeTruthy();
    expect(screen.getByTestId("compatibility-lock").textContent).toContain(
      "Your pedal's firmware needs configurator 1.3 or newer. You have 1.2.3.",
    );
  });
});

const WHY = "v1.3.0 is installed, but the app couldn't start it. Close the app and start it again.";
/** Where "Restart to update" is offered: its name, the pedal's compatibility, the button, the area. */
const RESTART_PLACES: [string, TelemetryContextValue["compatibility"], string, string][] = [
  ["the update dialog", { ok: true }, "Restart to update", "update-dialog"],
  [
    "the compatibility lock",
    { ok: false, update: "app", app: "1.2.3", required: "1.3" },
    "Restart to update to v1.3.0",
    "compatibility-lock",
  ],
];

describe("a restart the back end answers with an error", () => {
  it.each(RESTART_PLACES)("%s shows it and offers the restart again", async (_name, compatibility, label, where) => {
    const shell = fakeShell({
      pedal: false,
      commands: { app_update_state: { result: READY }, app_update_restart: { error: WHY } },
    });
    renderDashboard(telemetry({ compatibility }), "/dashboard");
    const restart = (await screen.findByRole("button", { name: label, hidden: true })) as HTMLButtonElement;
    fireEvent.click(restart);
    await waitFor(() => expect(within(screen.getByTestId(where)).getByText(WHY)).toBeTruthy());
    expect(restart.disabled).toBe(false);
    expect(shell.invokes("app_update_restart")).toHaveLength(1);
  });
});

describe("a restart pressed again after the installed version couldn't start", () => {
  it.each(RESTART_PLACES)("%s shows the sentence under the button again after the second press failed", async (_name, compatibility, label, where) => {
    // The back end answers each press when the test says so.
    const answers: ((answer: { error: string }) => void)[] = [];
    const page = window as unknown as { __HVN_TEST_BACKEND__?: (cmd: string) => Promise<unknown> };
    page.__HVN_TEST_BACKEND__ = () => new Promise((resolve) => answers.push(resolve));
    try {
      const shell = fakeShell({
        pedal: false,
        forward: ["app_update_restart"],
        commands: { app_update_state: { result: READY } },
      });
      renderDashboard(telemetry({ compatibility }), "/dashboard");
      const area = () => within(screen.getByTestId(where));
      const sentence = () => area().queryByText(WHY);
      const button = () =>
        area().getByRole("button", { name: new RegExp(`^(${label}|Restarting…)$`), hidden: true }) as HTMLButtonElement;
      const press = async () => {
        await waitFor(() => expect(button().disabled).toBe(false));
        fireEvent.click(button());
        await waitFor(() => expect(answers).toHaveLength(shell.invokes("app_update_restart").length));
      };

      const answer = (n: number) => answers[n]?.({ error: WHY });
      await press();
      answer(0);
      await waitFor(() => expect(sentence()).toBeTruthy());

      await press();
      expect(shell.invokes("app_update_restart")).toHaveLength(2);
      answer(1);
      await waitFor(() => expect(button().disabled).toBe(false));
      expect(area().getAllByText(WHY)).toHaveLength(1);
    } finally {
      delete page.__HVN_TEST_BACKEND__;
    }
  });
});
