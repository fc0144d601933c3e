import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { OutputMeter } from "@/views/calibration-curves/output-meter";

describe("the output meter", () => {
  it.each([
    // value, the percentage shown, the part of the bar the fill leaves out, the number shown
    [0, "0.00%", "100%", "0"],
    [13_107, "20.00%", "80%", "13,107"],
    [65_535, "100.00%", "0%", "65,535"],
    [70_000, "100.00%", "0%", "70,000"],
    [-5, "0.00%", "100%", "-5"],
    // A reading left out of the back end's answer: an empty bar, not a full one.
    [Number.NaN, "0.00%", "100%", "NaN"],
  ])("at %d shows %s, cuts the fill at its edge and writes the value in its own box", (value, percent, cut, shown) => {
    render(<OutputMeter label="Active Output" meterLabel="Brake active output" value={value} />);
    const meter = screen.getByRole("meter", { name: "Brake active output" });
    expect(meter.getAttribute("aria-valuenow")).toBe(String(Math.round(value)));
    // The text over the empty part and the same text in the fill's colour.
    expect(meter.textContent).toBe(percent + percent);
    const fill = meter.querySelector<HTMLElement>('[data-slot="output-meter-fill"]');
    expect(fill?.style.clipPath).toBe(`inset(0 ${cut} 0 0)`);
    const box = screen.getByText(shown).closest<HTMLElement>('[data-slot="live-text"]');
    expect(box?.style.width).toBe("6ch");
  });
});
