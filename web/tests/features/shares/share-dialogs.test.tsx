import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ShareDialog, type RememberedShare } from "@/features/shares";

const MADE: RememberedShare = {
  code: "K7QM-2WXP",
  deleteKey: "d",
  expires: "2027-01-01T00:00:00.000Z",
  kind: "profile",
  name: "Wet",
  sharedAt: "2026-07-01T00:00:00.000Z",
};
let writeText: ReturnType<typeof vi.fn<(text: string) => Promise<void>>>;

beforeEach(() => {
  writeText = vi.fn(async () => {});
  Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
});

afterEach(() => {
  vi.useRealTimers();
  Reflect.deleteProperty(navigator, "clipboard");
});

/** The dialog after its code was made, with the clock under the test's hand from then on. */
async function madeCode() {
  render(
    <ShareDialog open onClose={() => {}} title="Share profile" defaultName="Wet" share={async () => ({ ok: true, value: MADE })} />,
  );
  fireEvent.click(screen.getByRole("button", { name: "Share" }));
  await screen.findByTestId("share-result");
  vi.useFakeTimers();
}

async function copy() {
  fireEvent.click(screen.getByRole("button", { name: /^Cop/ }));
  await act(async () => {});
}

describe("the share dialog's copy button", () => {
  it("copies the code and reads Copied for 1,500 ms", async () => {
    await madeCode();
    await copy();
    expect(writeText).toHaveBeenCalledWith("K7QM-2WXP");
    act(() => vi.advanceTimersByTime(1_499));
    expect(screen.getByRole("button", { name: "Copied" })).toBeDefined();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByRole("button", { name: "Copy" })).toBeDefined();
  });

  it("asks to select the code when the copy is refused", async () => {
    writeText.mockRejectedValue(new DOMException("Write permission denied.", "NotAllowedError"));
    await madeCode();
    await copy();
    expect(screen.getByText("Couldn't copy: select the code and copy it.")).toBeDefined();
    expect(screen.getByRole("button", { name: "Copy" })).toBeDefined();
  });
});
