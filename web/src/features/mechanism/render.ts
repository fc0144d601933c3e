/**
 * The solver's placement data as the drawing reads it. Server values reach the drawing only as
 * SVG attribute values: a transform is six finite numbers made into "matrix(...)" or a transform
 * text of the transform grammar's characters, and the travel slider's track accepts only a
 * `linear-gradient` of colours and percentages.
 */
import { isFiniteNumber, isRecord, type JsonRecord } from "@/lib/records";

/** The answer's `staticRender` with the frame's `render` over it, member by member at the top. */
export function mergeRender(staticRender: unknown, frameRender: unknown): JsonRecord {
  return { ...(isRecord(staticRender) ? staticRender : {}), ...(isRecord(frameRender) ? frameRender : {}) };
}

/** The value at a member path of at most a few steps; never a walk over the whole answer. */
export function memberAt(render: JsonRecord, path: readonly string[]): unknown {
  let value: unknown = render;
  for (const step of path) {
    if (!isRecord(value) || !Object.hasOwn(value, step)) return undefined;
    value = value[step];
  }
  return value;
}

const TRANSFORM_TEXT = /^(\s*(matrix|translate|scale|rotate|skewX|skewY)\(\s*[-+0-9.eE,\s]*\)\s*)*$/;

/** A member as an SVG transform: six numbers as a matrix, a transform text as it is, else null. */
export function transformOf(value: unknown): string | null {
  if (Array.isArray(value) && value.length === 6 && value.every(isFiniteNumber)) return `matrix(${value.join(" ")})`;
  if (typeof value === "string" && TRANSFORM_TEXT.test(value)) return value;
  return null;
}

export const transformAt = (render: JsonRecord, path: readonly string[]) => transformOf(memberAt(render, path));

export const flagAt = (render: JsonRecord, path: readonly string[]) => memberAt(render, path) === true;

/** A list of {x, y} points as SVG `points` text, or null. */
export function pointsAt(render: JsonRecord, path: readonly string[]): string | null {
  const value = memberAt(render, path);
  if (!Array.isArray(value) || value.length < 2 || value.length > 64) return null;
  const points: string[] = [];
  for (const p of value) {
    if (!isRecord(p) || !isFiniteNumber(p.x) || !isFiniteNumber(p.y)) return null;
    points.push(`${p.x},${p.y}`);
  }
  return points.join(" ");
}

export function pointAt(render: JsonRecord, path: readonly string[]): { x: number; y: number } | null {
  const p = memberAt(render, path);
  return isRecord(p) && isFiniteNumber(p.x) && isFiniteNumber(p.y) ? { x: p.x, y: p.y } : null;
}

/** SVG path data: commands and numbers only. */
export function pathData(value: unknown): string | null {
  return typeof value === "string" && value.length <= 200_000 && /^[MmLlHhVvCcSsQqTtAaZz0-9eE.,\s+-]*$/.test(value)
    ? value
    : null;
}

const COLOUR = /^(#[0-9a-f]{3,8}|(rgb|rgba|hsl|hsla)\(\s*[-0-9.,%\s/]+\)|[a-z]+)$/i;
const STOP_LENGTH = /^-?\d+(\.\d+)?%$/;
const DIRECTION = /^(-?\d+(\.\d+)?(deg|turn|rad)|to( (left|right|top|bottom)){1,2})$/;

/** Splits at the commas outside parentheses. */
function topLevelParts(text: string): string[] | null {
  const parts: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "(") depth++;
    else if (c === ")") {
      depth--;
      if (depth < 0) return null;
    } else if (c === "," && depth === 0) {
      parts.push(text.slice(start, i).trim());
      start = i + 1;
    }
  }
  if (depth !== 0) return null;
  parts.push(text.slice(start).trim());
  return parts;
}

/** The track background when it is a linear gradient of colours and percentages, else null. */
export function sliderGradient(value: unknown): string | null {
  if (typeof value !== "string" || value.length > 4000) return null;
  const match = /^\s*linear-gradient\((.*)\)\s*$/s.exec(value);
  if (!match) return null;
  const parts = topLevelParts(match[1] as string);
  if (!parts || parts.length < 2) return null;
  const stops = DIRECTION.test(parts[0] as string) ? parts.slice(1) : parts;
  if (stops.length < 2) return null;
  const valid = stops.every((stop) => {
    const m = /^((?:rgb|rgba|hsl|hsla)\([^)]*\)|\S+)((?:\s+\S+){0,2})$/i.exec(stop);
    if (!m) return false;
    const colour = m[1] as string;
    if (!COLOUR.test(colour) || /^url$/i.test(colour)) return false;
    const lengths = (m[2] as string).trim();
    return lengths === "" || lengths.split(/\s+/).every((l) => STOP_LENGTH.test(l));
  });
  return valid ? value.trim() : null;
}
