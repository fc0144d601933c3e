import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { OutputMeter } from "@/views/calibration-curves/output-meter";

describe("the output meter", () => {
  it.each([
    // value, the percentage shown, the fill's edge (in the bar's width), the number shown
    [0, "0.00%", "0cqw", "0"],
    [13_107, "20.00%", "20cqw", "13,107"],
    [65_535, "100.00%", "100cqw", "65,535"],
    [70_000, "100.00%", "100cqw", "70,000"],
    [-5, "0.00%", "0cqw", "-5"],
    // A reading left out of the back end's answer: an empty bar, not a full one.
    [Number.NaN, "0.00%", "0cqw", "NaN"],
  ])("at %d shows %s, puts the fill's edge and both copies' cut there, and writes the value in its own box", (value, percent, edge, shown) => {
    render(<OutputMeter label="Active Output" meterLabel="Brake active output" value={value} />);
    const meter = screen.getByRole("meter", { name: "Brake active output" });
    expect(meter.getAttribute("aria-valuenow")).toBe(String(Math.round(value)));
    // The text over the empty part and the same text in the fill's colour.
    expect(meter.textContent).toBe(percent + percent);
    const fill = meter.querySelector<HTMLElement>('[data-slot="output-meter-fill"] > span');
    expect(fill?.style.width).toBe(edge);
    // The first copy is cut away left of the edge, the second right of it, both seen from the
    // percentage's box, which begins 4ch left of the bar's middle.
    const [under, over] = [...meter.querySelectorAll<HTMLElement>(":scope > span:not([data-slot])")];
    expect(under?.style.clipPath).toBe(`inset(0 0 0 calc(${edge} - 50cqw + 4ch))`);
    expect(over?.style.clipPath).toBe(`inset(0 calc(50cqw + 4ch - ${edge}) 0 0)`);
    const box = screen.getByText(shown).closest<HTMLElement>('[data-slot="live-text"]');
    expect(box?.style.width).toBe("6ch");
  });

  it("shows a new value in the same nodes", () => {
    const { rerender } = render(<OutputMeter label="Active Output" meterLabel="Clutch active output" value={0} />);
    const meter = screen.getByRole("meter", { name: "Clutch active output" });
    const nodes = [...meter.querySelectorAll("span")];
    rerender(<OutputMeter label="Active Output" meterLabel="Clutch active output" value={32_768} />);
    expect(meter.getAttribute("aria-valuenow")).toBe("32768");
    expect(meter.textContent).toBe("50.00%50.00%");
    expect(screen.getByText("32,768")).toBeTruthy();
    expect([...meter.querySelectorAll("span")]).toEqual(nodes);
  });
});
