/**
 * How the page's typed number fields read their text: empty gives nothing, a comma counts as a
 * decimal point, and only a finite number (within the bounds, when given) counts.
 */
export function readNumberText(text: string, min = -Infinity, max = Infinity): number | null {
  const trimmed = text.trim().replace(",", ".");
  if (trimmed === "") return null;
  const value = Number(trimmed);
  if (!Number.isFinite(value) || value < min || value > max) return null;
  return value;
}

export function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

let thousandsFormat: Intl.NumberFormat | null = null;

/**
 * A number with its thousands grouped ("65,535"). The formatter is made at the first use: the
 * page's first one costs about 15 ms, which made at load held back the start screen's first frame.
 */
export function groupedThousands(value: number): string {
  thousandsFormat ??= new Intl.NumberFormat("en-US");
  return thousandsFormat.format(value);
}
