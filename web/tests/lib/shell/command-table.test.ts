/**
 * The page's table of commands (src/lib/shell/commands.ts) against the back end's own list, as
 * the headless driver prints it (`hvn-invoke --commands`, so the native build comes first): the
 * same command names, and each command's arguments with the same keys in the same order, of the
 * same kind, optional on both sides or on neither.
 */
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";

const WEB = path.resolve(import.meta.dirname, "../../..");
const TABLE = path.join(WEB, "src/lib/shell/commands.ts");
const DRIVER = process.env.HVN_INVOKE ?? path.resolve(WEB, "../build/hvn-invoke");

interface Argument {
  key: string;
  kind: string;
  optional: boolean;
}

/** The back end's list: integers of any width are "integer" here, as the page has one number type. */
function backEndCommands(): Map<string, Argument[]> {
  if (!existsSync(DRIVER)) throw new Error(`${DRIVER} is missing: build the back end first (./dev build)`);
  const listed = JSON.parse(execFileSync(DRIVER, ["--commands"], { encoding: "utf8" })) as {
    name: string;
    arguments: Argument[];
  }[];
  return new Map(
    listed.map((c) => [
      c.name,
      c.arguments.map((a) => ({ ...a, kind: /^u(8|16|32|64)$/.test(a.kind) ? "integer" : a.kind })),
    ]),
  );
}

/** The kind of JSON value a TypeScript type of an argument stands for. */
function kindOf(type: ts.Type, checker: ts.TypeChecker): string {
  const parts = type.isUnion() ? type.types : [type];
  const kept = parts.filter((t) => !(t.flags & (ts.TypeFlags.Null | ts.TypeFlags.Undefined)));
  if (kept.length > 0 && kept.every((t) => t.flags & ts.TypeFlags.BooleanLike)) return "boolean";
  if (kept.length !== 1) return `a union of ${kept.length} types`;
  const [only] = kept as [ts.Type];
  if (only.flags & ts.TypeFlags.NumberLike) return "integer";
  if (only.flags & ts.TypeFlags.StringLike) return "text";
  if (only.flags & (ts.TypeFlags.Unknown | ts.TypeFlags.Any)) return "any";
  if (checker.isArrayType(only)) return "list";
  if (only.getSymbol()?.getName() === "Channel") return "channel";
  if (only.flags & ts.TypeFlags.Object) return "record";
  return checker.typeToString(only);
}

/** The page's table, read by the TypeScript compiler from its source. */
function pageCommands(): Map<string, Argument[]> {
  const program = ts.createProgram([TABLE], {
    strict: true,
    noEmit: true,
    baseUrl: WEB,
    paths: { "@/*": ["src/*"] },
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    module: ts.ModuleKind.ESNext,
    target: ts.ScriptTarget.ES2022,
    lib: ["lib.es2023.d.ts", "lib.dom.d.ts"],
    types: [],
  });
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(TABLE);
  if (!source) throw new Error(`${TABLE} isn't readable`);
  const table = source.statements.find(
    (s): s is ts.InterfaceDeclaration => ts.isInterfaceDeclaration(s) && s.name.text === "Commands",
  );
  if (!table) throw new Error("commands.ts has no interface Commands");
  const commands = new Map<string, Argument[]>();
  for (const command of checker.getPropertiesOfType(checker.getTypeAtLocation(table))) {
    const entry = checker.getTypeOfSymbolAtLocation(command, table);
    const args = entry.getProperty("args");
    if (!args) throw new Error(`${command.getName()} has no args`);
    const argsType = checker.getTypeOfSymbolAtLocation(args, table);
    commands.set(
      command.getName(),
      checker.getPropertiesOfType(argsType).map((arg) => {
        const type = checker.getTypeOfSymbolAtLocation(arg, table);
        const nullable = type.isUnion() && type.types.some((t) => t.flags & ts.TypeFlags.Null);
        return {
          key: arg.getName(),
          kind: kindOf(type, checker),
          optional: nullable || (arg.flags & ts.SymbolFlags.Optional) !== 0,
        };
      }),
    );
  }
  return commands;
}

function filesUnder(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const file = path.join(dir, name);
    return statSync(file).isDirectory() ? filesUnder(file) : [file];
  });
}

describe("the page's table of commands", () => {
  const page = pageCommands();

  it("names every command of the back end, and no other", () => {
    const back = backEndCommands();
    expect([...page.keys()].filter((name) => !back.has(name))).toEqual([]);
    expect([...back.keys()].filter((name) => !page.has(name))).toEqual([]);
    expect(page.size).toBe(61);
  });

  it("gives each command the back end's arguments, in its order", () => {
    const back = backEndCommands();
    const pageArgs = Object.fromEntries([...back.keys()].map((name) => [name, page.get(name)]));
    expect(pageArgs).toEqual(Object.fromEntries(back));
  });

  it("is the only place of the views that names commands: no view names one", () => {
    const named = filesUnder(path.join(WEB, "src/views")).flatMap((file) => {
      const text = readFileSync(file, "utf8");
      return [...page.keys()]
        .filter((name) => new RegExp(`["'\`]${name}["'\`]`).test(text))
        .map((name) => `${path.relative(WEB, file)}: ${name}`);
    });
    expect(named).toEqual([]);
  });
});
