import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CopyButton } from "@/components/ui/copy-button";

const REFUSAL = "Couldn't copy: select the code and copy it.";
let writeText: ReturnType<typeof vi.fn<(text: string) => Promise<void>>>;

beforeEach(() => {
  vi.useFakeTimers();
  writeText = vi.fn(async () => {});
  Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
});

afterEach(() => {
  vi.useRealTimers();
  Reflect.deleteProperty(navigator, "clipboard");
});

/** Clicks the button and lets the clipboard answer. */
async function click(name: string) {
  fireEvent.click(screen.getByRole("button", { name }));
  await act(async () => {});
}

const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));

describe("the copy button", () => {
  it.each([
    ["a share code", 1_500, "Copy"],
    ["the support code", 2_000, "Copy"],
    ["the manual commands", 2_000, "Copy the commands"],
  ])("copies %s and reads Copied for the %s ms its caller gives", async (_what, copiedMs, label) => {
    render(<CopyButton text="ABCD-1234" label={label} copiedMs={copiedMs} />);
    await click(label);
    expect(writeText).toHaveBeenCalledWith("ABCD-1234");
    expect(screen.getByRole("button").textContent).toBe("Copied");
    advance(copiedMs - 1);
    expect(screen.getByRole("button").textContent).toBe("Copied");
    advance(1);
    expect(screen.getByRole("button").textContent).toBe(label);
  });

  it("starts the time again with every copy", async () => {
    render(<CopyButton text="x" copiedMs={1_500} />);
    await click("Copy");
    advance(1_000);
    await click("Copied");
    advance(1_499);
    expect(screen.getByRole("button").textContent).toBe("Copied");
    advance(1);
    expect(screen.getByRole("button").textContent).toBe("Copy");
  });

  it.each([
    ["with the caller's refusal text", REFUSAL, [REFUSAL]],
    ["without one", undefined, []],
  ])("tells a refused copy %s and hands the failure on", async (_name, refusal, shown) => {
    const refused = new DOMException("Write permission denied.", "NotAllowedError");
    writeText.mockRejectedValue(refused);
    const onError = vi.fn();
    const { container } = render(<CopyButton text="x" copiedMs={1_500} refusal={refusal} onError={onError} />);
    await click("Copy");
    expect(onError).toHaveBeenCalledWith(refused);
    expect(screen.getByRole("button").textContent).toBe("Copy");
    expect([...container.querySelectorAll("p")].map((p) => p.textContent)).toEqual(shown);

    writeText.mockResolvedValue(undefined);
    await click("Copy");
    expect(screen.getByRole("button").textContent).toBe("Copied");
    expect(container.querySelectorAll("p")).toHaveLength(0);
  });
});
