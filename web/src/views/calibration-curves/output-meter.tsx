import { useLayoutEffect, useState } from "react";
import { OUTPUT_MAX } from "@/features/brake";
import { useLiveWrite, type LiveTelemetryValue } from "@/features/telemetry";
import { LiveText } from "@/components/ui/live-text";
import { cn } from "@/lib/utils";
import { groupedThousands } from "@/lib/number-text";

/** What a meter shows without a value (no signal): no number, an empty bar. */
const NO_VALUE = "–";

/** What a meter shows for a 16-bit output. */
function meterReading(value: number) {
  // A value that is no number (a reading the pedal left out) fills nothing.
  const fraction = Number.isFinite(value) ? Math.min(1, Math.max(0, value / OUTPUT_MAX)) : 0;
  return {
    shown: groupedThousands(Math.round(value)),
    percent: `${(fraction * 100).toFixed(2)}%`,
    fill: `${fraction * 100}cqw`,
    // The fill's edge seen from the percentage's box (PERCENT_BOX): how much of the box each of
    // its two copies leaves out.
    under: `inset(0 0 0 calc(${fraction * 100}cqw - 50cqw + 4ch))`,
    over: `inset(0 calc(50cqw + 4ch - ${fraction * 100}cqw) 0 0)`,
    now: String(Math.round(value)),
  };
}

interface MeterProps {
  label: string;
  meterLabel: string;
  muted?: boolean;
}

// Text unchanged is not written again: a written text node is repainted even when it reads the same.
function setText(node: HTMLElement | null, text: string) {
  if (node && node.textContent !== text) node.textContent = text;
}

// The meter's nodes that change with its value, and how a value goes into them. They hold no
// React children: the value is written into them, so a live meter follows the readings without
// rendering.
class MeterNodes {
  #meter: HTMLElement | null = null;
  #shown: HTMLElement | null = null;
  #fill: HTMLElement | null = null;
  #under: HTMLElement | null = null;
  #over: HTMLElement | null = null;
  readonly meter = (node: HTMLElement | null) => void (this.#meter = node);
  readonly shown = (node: HTMLElement | null) => void (this.#shown = node);
  readonly fill = (node: HTMLElement | null) => void (this.#fill = node);
  readonly under = (node: HTMLElement | null) => void (this.#under = node);
  readonly over = (node: HTMLElement | null) => void (this.#over = node);

  /** Null shows no value: nothing the meter showed before stays. */
  readonly write = (value: number | null): void => {
    const reading = value === null ? { ...meterReading(0), shown: NO_VALUE, percent: "" } : meterReading(value);
    if (value === null) {
      this.#meter?.removeAttribute("aria-valuenow");
      this.#meter?.setAttribute("aria-valuetext", "No signal");
    } else {
      this.#meter?.setAttribute("aria-valuenow", reading.now);
      this.#meter?.removeAttribute("aria-valuetext");
    }
    setText(this.#shown, reading.shown);
    if (this.#fill) this.#fill.style.width = reading.fill;
    for (const [node, clip] of [
      [this.#under, reading.under],
      [this.#over, reading.over],
    ] as const) {
      if (!node) continue;
      setText(node, reading.percent);
      node.style.clipPath = clip;
    }
  };
}

// The bar is drawn so that a new value repaints little of it. The fill takes its width from an
// edge child, so a moving fill repaints only the strip between its old edge and its new one (a
// fill whose own width is set repaints whole). The percentage sits in a small box of its own at
// the bar's middle, twice: in the text's colour, cut away left of the fill's edge, and in the
// fill's text colour, cut away right of it; a new value repaints that box alone. Without
// compositing every repainted pixel is drawn, handed to the window and copied again at each
// reading. (cqw is the bar's width: the bar is the container.)
const PERCENT_BOX = "absolute inset-y-0 left-[calc(50%-4ch)] flex w-[8ch] items-center justify-center font-mono text-[0.7rem] font-semibold";

function MeterView({ label, meterLabel, muted = false, nodes }: MeterProps & { nodes: MeterNodes }) {
  const { meter, shown, fill, under, over } = nodes;
  return (
    <div data-slot="output-meter" className="flex flex-col gap-1">
      <div className="flex flex-wrap items-baseline justify-between gap-x-2 text-xs">
        <span className="font-russo tracking-wide whitespace-nowrap text-muted-foreground uppercase">{label}</span>
        <span className="font-mono whitespace-nowrap tabular-nums">
          <LiveText width="6ch" textRef={shown} /> / 65,535 <span className="text-muted-foreground">16-bit range</span>
        </span>
      </div>
      <div
        ref={meter}
        role="meter"
        aria-label={meterLabel}
        aria-valuemin={0}
        aria-valuemax={OUTPUT_MAX}
        className="@container relative h-5 overflow-hidden rounded-md border bg-muted"
      >
        <span data-slot="output-meter-fill" className={cn("absolute inset-y-0 left-0", muted ? "bg-amber-500" : "bg-primary")}>
          <span ref={fill} className="block" />
        </span>
        <span ref={under} className={cn(PERCENT_BOX, "text-foreground")} />
        {/* The filled part carries the same text in the fill's own colour, cut at the fill's edge. */}
        <span ref={over} className={cn(PERCENT_BOX, "text-primary-foreground")} />
      </div>
    </div>
  );
}

/** A 16-bit output as a filled bar with its value and percentage. */
export function OutputMeter({ value, ...meter }: MeterProps & { value: number }) {
  const [nodes] = useState(() => new MeterNodes());
  useLayoutEffect(() => nodes.write(value), [nodes, value]);
  return <MeterView {...meter} nodes={nodes} />;
}

/**
 * An output meter that follows the live readings by itself: `read` takes its value from them, or
 * null while there is none to show.
 */
export function LiveOutputMeter({ read, ...meter }: MeterProps & { read: (live: LiveTelemetryValue) => number | null }) {
  const [nodes] = useState(() => new MeterNodes());
  useLiveWrite(read, nodes.write);
  return <MeterView {...meter} nodes={nodes} />;
}
