import { errorText } from "@/lib/errors";
import { invoke, isInsideShell, messageDialog, type SaveRequest } from "@/lib/shell";

/** The arguments of the back end's save_file command. */
export type { SaveRequest };

/** What saveFile does the saving and the error reporting with. */
export interface SaveHandlers {
  /** Resolves with the path written, or null when the user closed the save dialog. */
  save: (request: SaveRequest) => Promise<string | null>;
  showError: (text: string) => Promise<unknown>;
}

const SAVE_PREFIX = "Could not save the file";

const shellHandlers: SaveHandlers = {
  save: (request) => invoke("save_file", { ...request }),
  showError: (text) => messageDialog(text, { title: "Save failed", kind: "error" }),
};

function downloadInBrowser(request: SaveRequest): void {
  const blob = new Blob([request.contents], { type: "application/octet-stream" });
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = request.suggestedName;
  link.style.display = "none";
  document.body.appendChild(link);
  try {
    link.click();
  } finally {
    link.remove();
    // The browser may still be reading the object when click() returns.
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  }
}

/**
 * Saves a file through the native save dialog, or as a browser download outside the app.
 * Answers true when the file was written or handed to the browser; never rejects.
 */
export async function saveFile(request: SaveRequest, handlers?: SaveHandlers): Promise<boolean> {
  const use = handlers ?? shellHandlers;
  try {
    if (!handlers && !isInsideShell()) {
      downloadInBrowser(request);
      return true;
    }
    const path = await use.save(request);
    if (path === null || path === undefined) return false;
    console.info(`[Save] Saved ${path}`);
    return true;
  } catch (error) {
    const text = errorText(error);
    console.error("[Save] Failed:", text);
    const shown = text.startsWith(SAVE_PREFIX) ? text : `${SAVE_PREFIX}: ${text}`;
    try {
      await use.showError(shown);
    } catch (dialogError) {
      console.error("[Save] Couldn't show the error:", errorText(dialogError));
    }
    return false;
  }
}

/** Saves a value as JSON indented by two spaces. */
export function saveJsonFile(
  name: string,
  filterName: string,
  value: unknown,
  handlers?: SaveHandlers,
): Promise<boolean> {
  return saveFile(
    {
      suggestedName: name,
      filterName,
      extensions: ["json"],
      contents: JSON.stringify(value, null, 2),
    },
    handlers,
  );
}
