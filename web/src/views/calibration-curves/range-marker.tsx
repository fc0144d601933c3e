import { displayPercent } from "@/features/calibration";
import { useLiveValue } from "@/features/telemetry";
import type { ChannelName } from "@/features/pedal";
import { LiveText } from "@/components/ui/live-text";
import { cn } from "@/lib/utils";
import { groupedThousands } from "@/lib/number-text";

/** The calibrated band and the live reading over the display range of raw readings. */
export function RangeMarker({ reading, offset, scale }: { reading: number; offset: number; scale: number }) {
  const low = Math.min(offset, offset + scale);
  const high = Math.max(offset, offset + scale);
  const active = reading >= low && reading <= high;
  const from = displayPercent(low);
  const to = displayPercent(high);
  return (
    <div data-testid="range-marker" className="flex flex-col gap-1">
      <div className="relative h-8 overflow-hidden rounded-md border bg-muted">
        <div className="absolute inset-y-0 bg-primary/25" style={{ left: `${from}%`, width: `${Math.max(0, to - from)}%` }} />
        <span className="absolute top-0 px-0.5 text-[0.5625rem] font-semibold text-muted-foreground" style={{ left: `${from}%` }}>
          MIN
        </span>
        <span className="absolute bottom-0 -translate-x-full px-0.5 text-[0.5625rem] font-semibold text-muted-foreground" style={{ left: `${to}%` }}>
          MAX
        </span>
        <div
          className={cn("absolute inset-y-0 w-0.5", active ? "bg-green-500" : "bg-red-500")}
          style={{ left: `${displayPercent(reading)}%` }}
        />
      </div>
      <div className="flex justify-between font-mono text-[0.7rem] text-muted-foreground">
        <span>
          Raw: <LiveText width="10ch" align="left">{groupedThousands(reading)}</LiveText>
        </span>
        <span>
          Active: <span className={active ? "text-green-600 dark:text-green-400" : "text-red-600 dark:text-red-400"}>{active ? "YES" : "NO"}</span>
        </span>
      </div>
    </div>
  );
}

/** The range marker of one channel's live reading. */
export function LiveRangeMarker({ channel, offset, scale }: { channel: ChannelName; offset: number; scale: number }) {
  return <RangeMarker reading={useLiveValue((l) => l.rawValues[channel])} offset={offset} scale={scale} />;
}
