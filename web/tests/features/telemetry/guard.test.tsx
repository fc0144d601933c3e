import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { createMemoryRouter, RouterProvider, useLocation, useNavigate } from "react-router";
import { describe, expect, it, vi } from "vitest";
import { UnappliedChangesGuard } from "@/features/telemetry";
import { fakeShell, settle } from "../../support/fake";

function Dashboard({ dirty: startDirty = true }: { dirty?: boolean }) {
  const [dirty, setDirty] = useState(startDirty);
  const [connected, setConnected] = useState(false);
  const navigate = useNavigate();
  const { pathname } = useLocation();
  return (
    <div>
      <p data-testid="path">{pathname}</p>
      <button onClick={() => setDirty((d) => !d)}>toggle dirty</button>
      <button onClick={() => setConnected(true)}>pedal back</button>
      <button onClick={() => void navigate("/")}>go home</button>
      <button onClick={() => void navigate("/dashboard/system")}>go system</button>
      <UnappliedChangesGuard isDirty={dirty} loadedSlot={3} connected={connected} />
    </div>
  );
}

function renderGuard(dirty = true) {
  const router = createMemoryRouter(
    [
      { path: "/", element: <p>start screen</p> },
      { path: "/dashboard/*", element: <Dashboard dirty={dirty} /> },
    ],
    { initialEntries: ["/dashboard"] },
  );
  const view = render(<RouterProvider router={router} />);
  return { router, view, user: userEvent.setup() };
}

const LEAVE_TEXT =
  "The pedal is gone, so the app goes back to Setup. That discards your unapplied changes to P3. Stay here to keep them while the app keeps looking for the pedal.";

describe("leaving the dashboard", () => {
  it("holds the navigation and stays on request", async () => {
    const { router, user } = renderGuard();
    await user.click(screen.getByText("go home"));
    const dialog = await screen.findByRole("alertdialog");
    expect(dialog).toHaveProperty("textContent", expect.stringContaining(LEAVE_TEXT));
    expect(screen.getByRole("heading", { name: "Unapplied Changes" })).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Stay Here" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(router.state.location.pathname).toBe("/dashboard");
  });

  it("lets the navigation go on discard", async () => {
    const { router, user } = renderGuard();
    await user.click(screen.getByText("go home"));
    await user.click(await screen.findByRole("button", { name: "Discard & Leave" }));
    await waitFor(() => expect(router.state.location.pathname).toBe("/"));
    expect(screen.getByText("start screen")).toBeTruthy();
  });

  it("cancels the held navigation when the pedal comes back", async () => {
    const { router, user } = renderGuard();
    await user.click(screen.getByText("go home"));
    await screen.findByRole("alertdialog");
    // The dialog is modal; the pedal's return arrives from outside it.
    act(() => screen.getByText("pedal back").click());
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(router.state.location.pathname).toBe("/dashboard");
  });

  it.each([
    ["within the dashboard", true, "go system", "/dashboard/system"],
    ["without unapplied changes", false, "go home", "/"],
  ])("does not hold a navigation %s", async (_name, dirty, button, path) => {
    const { router, user } = renderGuard(dirty);
    await user.click(screen.getByText(button));
    await waitFor(() => expect(router.state.location.pathname).toBe(path));
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });
});

describe("closing the window", () => {
  it("asks first while there are unapplied changes", async () => {
    const shell = fakeShell();
    const { user } = renderGuard();
    await waitFor(() => expect(shell.listenerCount("window://close-requested")).toBe(1));
    act(() => shell.requestClose());
    const dialog = await screen.findByRole("alertdialog");
    expect(dialog.textContent).toContain("Closing the app discards your unapplied changes to P3.");
    await user.click(screen.getByRole("button", { name: "Stay Here" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(shell.destroyed).toBe(false);

    act(() => shell.requestClose());
    await user.click(await screen.findByRole("button", { name: "Discard & Close" }));
    await waitFor(() => expect(shell.destroyed).toBe(true));
    expect(shell.shellCalls("window", "destroy")).toHaveLength(1);
  });

  it("closes at once without unapplied changes, reading the latest state", async () => {
    const shell = fakeShell();
    const { user } = renderGuard(true);
    await waitFor(() => expect(shell.listenerCount("window://close-requested")).toBe(1));
    await user.click(screen.getByText("toggle dirty"));
    act(() => shell.requestClose());
    await waitFor(() => expect(shell.destroyed).toBe(true));
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("lets the window close by itself when the close request can't be watched", async () => {
    const shell = fakeShell({ listenErrors: { "window://close-requested": "no events" } });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    renderGuard();
    await waitFor(() => expect(error).toHaveBeenCalledWith("[Telemetry] Couldn't watch the window closing:", "no events"));
    shell.requestClose();
    expect(shell.destroyed).toBe(true);
  });

  it("logs a window that refuses to close", async () => {
    const shell = fakeShell({ shell: { "window.destroy": { error: "refused" } } });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    renderGuard(false);
    await waitFor(() => expect(shell.listenerCount("window://close-requested")).toBe(1));
    act(() => shell.requestClose());
    await waitFor(() => expect(error).toHaveBeenCalledWith("[Telemetry] Couldn't close the window:", "refused"));
  });

  it("ends its subscription when it goes", async () => {
    const shell = fakeShell();
    const { view } = renderGuard();
    await waitFor(() => expect(shell.listenerCount("window://close-requested")).toBe(1));
    view.unmount();
    await waitFor(() => expect(shell.listenerCount("window://close-requested")).toBe(0));
  });

  it("does not watch the window outside the app", async () => {
    const shell = fakeShell();
    window.__HVN_SHELL__ = false;
    renderGuard();
    await settle();
    expect(shell.calls).toEqual([]);
  });
});
