import { OUTPUT_MAX } from "@/features/brake";
import { useLiveValue, type LiveTelemetryValue } from "@/features/telemetry";
import { LiveText } from "@/components/ui/live-text";
import { cn } from "@/lib/utils";

const thousands = new Intl.NumberFormat("en-US");

/** A 16-bit output as a filled bar with its value and percentage. */
export function OutputMeter({ label, meterLabel, value, muted = false }: { label: string; meterLabel: string; value: number; muted?: boolean }) {
  // A value that is no number (a reading the pedal left out) fills nothing.
  const fraction = Number.isFinite(value) ? Math.min(1, Math.max(0, value / OUTPUT_MAX)) : 0;
  const percent = `${(fraction * 100).toFixed(2)}%`;
  return (
    <div data-slot="output-meter" className="flex flex-col gap-1">
      <div className="flex flex-wrap items-baseline justify-between gap-x-2 text-xs">
        <span className="font-russo tracking-wide whitespace-nowrap text-muted-foreground uppercase">{label}</span>
        <span className="font-mono whitespace-nowrap tabular-nums">
          <LiveText width="6ch">{thousands.format(Math.round(value))}</LiveText> / 65,535 <span className="text-muted-foreground">16-bit range</span>
        </span>
      </div>
      {/* The fill is a clip of a layer as wide as the bar, so a moving fill changes no layout. No
          CSS containment here: without compositing the web view repainted a contained bar's
          whole surroundings (several times the page's width in pixels a second) on every change. */}
      <div
        role="meter"
        aria-label={meterLabel}
        aria-valuemin={0}
        aria-valuemax={OUTPUT_MAX}
        aria-valuenow={Math.round(value)}
        className="relative h-5 overflow-hidden rounded-md border bg-muted"
      >
        <span className="absolute inset-0 flex items-center justify-center font-mono text-[0.7rem] font-semibold text-foreground">{percent}</span>
        {/* The filled part carries the same text in the fill's own colour, cut at the fill's edge. */}
        <span
          data-slot="output-meter-fill"
          className={cn(
            "absolute inset-0 flex items-center justify-center font-mono text-[0.7rem] font-semibold text-primary-foreground",
            muted ? "bg-amber-500" : "bg-primary",
          )}
          style={{ clipPath: `inset(0 ${(1 - fraction) * 100}% 0 0)` }}
        >
          {percent}
        </span>
      </div>
    </div>
  );
}

/** An output meter that follows the live readings by itself: `read` takes its value from them. */
export function LiveOutputMeter({ read, ...meter }: { label: string; meterLabel: string; read: (live: LiveTelemetryValue) => number; muted?: boolean }) {
  return <OutputMeter {...meter} value={useLiveValue(read)} />;
}
