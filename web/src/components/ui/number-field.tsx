import { useState, type ComponentProps } from "react";
import { readNumberText } from "@/lib/number-text";
import { cn } from "@/lib/utils";

/**
 * A typed number field: while focused it shows the typed text, otherwise the value; every
 * readable text (see readNumberText) reaches `onValue` at once.
 */
export function NumberField({
  value,
  onValue,
  min,
  max,
  className,
  ...props
}: Omit<ComponentProps<"input">, "value" | "onChange"> & {
  value: number;
  onValue: (value: number) => void;
  min?: number;
  max?: number;
}) {
  const [text, setText] = useState<string | null>(null);
  return (
    <input
      data-slot="number-field"
      inputMode="decimal"
      className={cn(
        "h-8 w-20 rounded-md border bg-background px-2 text-right font-mono text-sm outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50",
        className,
      )}
      {...props}
      value={text ?? String(value)}
      onFocus={(event) => {
        setText(String(value));
        event.currentTarget.select();
      }}
      // The mouse button's release would otherwise drop the selection made on focus.
      onMouseUp={(event) => {
        if (text === String(value)) event.currentTarget.select();
      }}
      onChange={(event) => {
        setText(event.target.value);
        const read = readNumberText(event.target.value, min, max);
        if (read !== null) onValue(read);
      }}
      onBlur={() => setText(null)}
    />
  );
}
