import { describe, expect, it } from "vitest";
import { DialogTurns, type TurnDialog } from "@/features/dialog-turns";

type Step = ["ask" | "leave", TurnDialog] | ["hold"] | ["release"];

/** Runs the steps and answers, after each one, the open dialog and the line behind it. */
function play(steps: Step[]): string[] {
  const turns = new DialogTurns();
  const releases: (() => void)[] = [];
  return steps.map((step) => {
    if (step[0] === "ask") turns.ask(step[1]);
    else if (step[0] === "leave") turns.leave(step[1]);
    else if (step[0] === "hold") releases.push(turns.hold());
    else releases.shift()?.();
    return [turns.current() ?? "-", ...turns.waiting()].join(" ");
  });
}

describe("turns of the dialogs that open by themselves", () => {
  it.each<[string, Step[], string[]]>([
    [
      "one at a time, the others in the order they asked",
      [
        ["ask", "afterUpdateNote"],
        ["ask", "statsPrompt"],
        ["ask", "calibrationWizard"],
        ["leave", "afterUpdateNote"],
        ["leave", "statsPrompt"],
        ["leave", "calibrationWizard"],
      ],
      [
        "afterUpdateNote",
        "afterUpdateNote statsPrompt",
        "afterUpdateNote statsPrompt calibrationWizard",
        "statsPrompt calibrationWizard",
        "calibrationWizard",
        "-",
      ],
    ],
    [
      "asking again keeps the place; a waiting dialog that no longer wants to open leaves the line",
      [
        ["ask", "statsPrompt"],
        ["ask", "updateDialog"],
        ["ask", "calibrationWizard"],
        ["ask", "updateDialog"],
        ["ask", "statsPrompt"],
        ["leave", "updateDialog"],
        ["leave", "updateDialog"],
        ["leave", "statsPrompt"],
      ],
      [
        "statsPrompt",
        "statsPrompt updateDialog",
        "statsPrompt updateDialog calibrationWizard",
        "statsPrompt updateDialog calibrationWizard",
        "statsPrompt updateDialog calibrationWizard",
        "statsPrompt calibrationWizard",
        "statsPrompt calibrationWizard",
        "calibrationWizard",
      ],
    ],
    [
      "a hold (a firmware update) keeps them all waiting, and lets the first through when it ends",
      [["hold"], ["ask", "updateDialog"], ["ask", "statsPrompt"], ["release"], ["leave", "updateDialog"]],
      ["-", "- updateDialog", "- updateDialog statsPrompt", "updateDialog statsPrompt", "statsPrompt"],
    ],
    [
      "a dialog already open stays open through a hold; the next waits for the hold's end",
      [["ask", "afterUpdateNote"], ["hold"], ["ask", "updateDialog"], ["leave", "afterUpdateNote"], ["release"]],
      ["afterUpdateNote", "afterUpdateNote", "afterUpdateNote updateDialog", "- updateDialog", "updateDialog"],
    ],
    [
      "two holds: the turns stay held until both end",
      [["hold"], ["hold"], ["ask", "statsPrompt"], ["release"], ["release"]],
      ["-", "-", "- statsPrompt", "- statsPrompt", "statsPrompt"],
    ],
  ])("%s", (_, steps, expected) => {
    expect(play(steps)).toEqual(expected);
  });

  it("tells its listeners when the turn changes hands, and only then", () => {
    const turns = new DialogTurns();
    const seen: (TurnDialog | null)[] = [];
    turns.subscribe(() => seen.push(turns.current()));
    turns.ask("statsPrompt");
    turns.ask("updateDialog");
    turns.ask("updateDialog");
    turns.leave("calibrationWizard");
    const release = turns.hold();
    turns.leave("statsPrompt");
    release();
    release();
    expect(seen).toEqual(["statsPrompt", null, "updateDialog"]);
  });
});
