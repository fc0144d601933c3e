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
