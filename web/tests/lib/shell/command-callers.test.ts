import { describe, expect, it } from "vitest";

// Every file of the page as text, keyed by its path from web/ ("/src/...").
const sources = import.meta.glob<string>("/src/**/*.{ts,tsx}", { query: "?raw", import: "default", eager: true });
const TABLE = "/src/lib/shell/commands.ts";

/** The command names of the table: the keys of `interface Commands`. */
function commandNames(table: string): string[] {
  const body = table.slice(table.indexOf("export interface Commands {"));
  return [...body.slice(0, body.indexOf("\n}\n")).matchAll(/^ {2}([a-z][a-z0-9_]*): \{/gm)].map((m) => m[1] ?? "");
}

describe("the page's commands", () => {
  it("are each named in the table and in the one module of the page function that calls it", () => {
    const table = sources[TABLE];
    expect(table).toBeDefined();
    const names = commandNames(table ?? "");
    expect(names).toContain("read_calibration");
    expect(names).toContain("set_beta_releases");

    const namedIn: Record<string, string[]> = {};
    for (const name of names) {
      const word = new RegExp(`\\b${name}\\b`);
      const files = Object.entries(sources)
        .filter(([path, text]) => path !== TABLE && word.test(text))
        .map(([path]) => path);
      if (files.length > 1) namedIn[name] = files.sort();
    }
    expect(namedIn).toEqual({});
  });
});
