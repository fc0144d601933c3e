import { OUTPUT_MAX } from "@/features/brake";
import { cn } from "@/lib/utils";

const thousands = new Intl.NumberFormat("en-US");

/** A 16-bit output as a filled bar with its value and percentage. */
export function OutputMeter({ label, meterLabel, value, muted = false }: { label: string; meterLabel: string; value: number; muted?: boolean }) {
  const fraction = Math.min(1, Math.max(0, value / OUTPUT_MAX));
  const percent = `${(fraction * 100).toFixed(2)}%`;
  return (
    <div data-slot="output-meter" className="flex flex-col gap-1">
      <div className="flex flex-wrap items-baseline justify-between gap-x-2 text-xs">
        <span className="font-russo tracking-wide whitespace-nowrap text-muted-foreground uppercase">{label}</span>
        <span className="font-mono whitespace-nowrap tabular-nums">
          {thousands.format(Math.round(value))} / 65,535 <span className="text-muted-foreground">16-bit range</span>
        </span>
      </div>
      {/* Contained, so that a moving fill lays out and repaints only the bar. */}
      <div
        role="meter"
        aria-label={meterLabel}
        aria-valuemin={0}
        aria-valuemax={OUTPUT_MAX}
        aria-valuenow={Math.round(value)}
        className="relative h-5 overflow-hidden rounded-md border bg-muted contain-strict"
      >
        <span className="absolute inset-0 flex items-center justify-center font-mono text-[0.7rem] font-semibold text-foreground">{percent}</span>
        {/* The filled part carries the same text in the fill's own colour, cut at the fill's edge. */}
        <div
          className={cn("absolute inset-y-0 left-0 overflow-hidden", muted ? "bg-amber-500" : "bg-primary")}
          style={{ width: `${fraction * 100}%` }}
        >
          {fraction > 0 && (
            <span
              className="absolute inset-y-0 left-0 flex items-center justify-center font-mono text-[0.7rem] font-semibold text-primary-foreground"
              style={{ width: `${100 / fraction}%` }}
            >
              {percent}
            </span>
          )}
        </div>
      </div>
    </div>
  );
}
