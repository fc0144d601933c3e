/**
 * Turns for the dialogs that open by themselves (the statistics prompt, the update dialog, the
 * after-update note, the first-run wizard): one is open at a time and the others wait in the order
 * they asked; while something holds the turns (a firmware update), none opens. An open dialog
 * keeps its turn until it gives it up, so nothing the user is reading disappears.
 *
 * Dialogs that are a step of a flow the user started, and the guard's "Unapplied Changes"
 * dialogs, don't take turns: they open at once, over everything.
 */
export type TurnDialog = "statsPrompt" | "updateDialog" | "afterUpdateNote" | "calibrationWizard";

type Listener = () => void;

export class DialogTurns {
  #open: TurnDialog | null = null;
  #waiting: TurnDialog[] = [];
  #holds = new Set<symbol>();
  #listeners = new Set<Listener>();

  readonly subscribe = (listener: Listener): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  /** The dialog whose turn it is, or null. */
  readonly current = (): TurnDialog | null => this.#open;

  /** The dialogs waiting for their turn, first in line first. */
  waiting(): readonly TurnDialog[] {
    return this.#waiting;
  }

  get held(): boolean {
    return this.#holds.size > 0;
  }

  /** The dialog would like to open: it gets the turn now or waits for it. Asking again changes nothing. */
  ask(dialog: TurnDialog): void {
    if (this.#open === dialog || this.#waiting.includes(dialog)) return;
    this.#waiting = [...this.#waiting, dialog];
    this.#advance();
  }

  /** The dialog closed, or no longer wants to open: the next one in line gets the turn. */
  leave(dialog: TurnDialog): void {
    if (this.#open === dialog) this.#open = null;
    else if (this.#waiting.includes(dialog)) this.#waiting = this.#waiting.filter((d) => d !== dialog);
    else return;
    this.#advance(true);
  }

  /** Keeps every waiting dialog closed until the returned function is called. */
  hold(): () => void {
    const key = Symbol("hold");
    this.#holds.add(key);
    return () => {
      if (this.#holds.delete(key)) this.#advance();
    };
  }

  #advance(changed = false): void {
    if (this.#open === null && this.#holds.size === 0 && this.#waiting.length > 0) {
      const [next, ...rest] = this.#waiting;
      this.#open = next ?? null;
      this.#waiting = rest;
      changed = true;
    }
    if (changed) for (const listener of this.#listeners) listener();
  }
}

/** The page's one set of turns: the dialogs live in different parts of the page. */
export const dialogTurns = new DialogTurns();
