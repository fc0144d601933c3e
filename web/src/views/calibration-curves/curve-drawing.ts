/** Where the parts of a curve drawing go, in the 0-100 box of its SVG (y grows downwards). */
import { CURVE_TOP } from "@/features/curves";

export const xOf = (index: number, last: number) => (index / last) * 100;
export const yOf = (value: number) => 100 - (value / CURVE_TOP) * 100;
export const GRID = Array.from({ length: 11 }, (_, i) => i * 10);
export const AXIS_TICKS = [0, 25, 50, 75, 100];
