/**
 * The application update as the dashboard shows it: the back end's view kept current through its
 * event, the update operations, when the update dialog opens, and a last-resort check of the
 * maker's web site for when the back end can't tell.
 */
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import {
  backEndCannotTell,
  IGNORE_UPDATE_KEY,
  isNewerVersion,
  opensUpdateDialog,
  pageUpdateOf,
  readUpdateView,
  UPDATE_EVENT,
  VERSION_FILE_URL,
  type AppUpdateView,
  type PageUpdate,
  type VersionFile,
} from "@/features/update/update-view";
import { errorText } from "@/lib/errors";
import { appVersion, invoke, isInsideShell, listen } from "@/lib/shell";

export interface UpdateContextValue {
  /** The back end's update view, or null while none is known. */
  view: AppUpdateView | null;
  /** The update the page shows, or null. */
  update: PageUpdate | null;
  isVisible: boolean;
  showUpdateModal: () => void;
  hideUpdateModal: () => void;
  ignoreUpdate: (version: string) => void;
  /** Null on success (the application closes), else the back end's error text. */
  restart: () => Promise<string | null>;
  download: () => void;
  cancel: () => void;
  /** Settles when the back end has answered the check. */
  checkNow: () => Promise<void>;
  setAutoDownload: (on: boolean) => void;
  afterShown: () => void;
}

const UpdateContext = createContext<UpdateContextValue | null>(null);

export function useUpdate(): UpdateContextValue {
  const context = useContext(UpdateContext);
  if (!context) throw new Error("useUpdate must be used within an UpdateProvider");
  return context;
}

function storedSkip(): string | null {
  try {
    return localStorage.getItem(IGNORE_UPDATE_KEY);
  } catch {
    return null;
  }
}

function readVersionFile(value: unknown): VersionFile | null {
  if (value === null || typeof value !== "object") return null;
  const { latest_version, release_notes, firmware_version } = value as Record<string, unknown>;
  if (typeof latest_version !== "string") return null;
  return {
    latest_version,
    release_notes: typeof release_notes === "string" ? release_notes : "",
    firmware_version: typeof firmware_version === "string" ? firmware_version : "",
  };
}

async function lastResortCheck(): Promise<VersionFile | null> {
  const running = await appVersion();
  const answer = await fetch(VERSION_FILE_URL, { cache: "no-store" });
  if (!answer.ok) return null;
  const file = readVersionFile(await answer.json());
  return file && isNewerVersion(file.latest_version, running) ? file : null;
}

const LAST_RESORT_DELAY_MS = 2000;

export function UpdateProvider({ children }: { children: ReactNode }) {
  const [view, setView] = useState<AppUpdateView | null>(null);
  const [found, setFound] = useState<VersionFile | null>(null);
  const [isVisible, setVisible] = useState(false);
  const [hidden, setHidden] = useState<string | null>(null);
  const [skip, setSkip] = useState<string | null>(storedSkip);
  const checkRan = useRef(false);

  // Start: the event first, so that no change between the answer and the subscription is lost.
  useEffect(() => {
    if (!isInsideShell()) return;
    let alive = true;
    let unlisten: (() => void) | null = null;
    listen<unknown>(UPDATE_EVENT, (event) => {
      const next = readUpdateView(event.payload);
      if (alive && next) setView(next);
    }).then(
      (end) => {
        if (alive) unlisten = end;
        else end();
      },
      (error: unknown) => console.error("[Update] Couldn't listen for updates:", error),
    );
    void (async () => {
      let next: AppUpdateView | null;
      try {
        next = readUpdateView(await invoke("app_update_state"));
      } catch {
        next = null;
      }
      const stored = storedSkip();
      if (next && stored !== null && next.skipped === null) {
        try {
          next = readUpdateView(await invoke("app_update_skip", { version: stored })) ?? next;
          localStorage.removeItem(IGNORE_UPDATE_KEY);
          if (alive) setSkip(null);
        } catch (error) {
          console.error("[Update] Skip:", error);
        }
      }
      if (alive) setView(next);
    })();
    return () => {
      alive = false;
      unlisten?.();
    };
  }, []);

  // The last-resort check, once per visit, while the back end can't tell.
  useEffect(() => {
    if (checkRan.current || !backEndCannotTell(view)) return;
    const timer = setTimeout(
      () => {
        checkRan.current = true;
        lastResortCheck().then(
          (file) => file && setFound(file),
          () => console.debug("Update check skipped or failed."),
        );
      },
      view === null ? LAST_RESORT_DELAY_MS : 0,
    );
    return () => clearTimeout(timer);
  }, [view]);

  const update = useMemo(() => pageUpdateOf(view, found), [view, found]);

  // Opens by itself whenever what the rule reads changes; nothing closes it by itself.
  const inputs = [view, update?.version, update?.source, update?.security, hidden, skip] as const;
  const [seen, setSeen] = useState<readonly unknown[] | null>(null);
  if (seen === null || inputs.some((input, i) => input !== seen[i])) {
    setSeen(inputs);
    if (opensUpdateDialog(update, view, hidden, skip)) setVisible(true);
  }

  const hideUpdateModal = useCallback(() => {
    setVisible(false);
    setHidden(update?.version ?? null);
  }, [update]);

  const takeView = useCallback((answer: unknown) => {
    const next = readUpdateView(answer);
    if (next) setView(next);
  }, []);

  const value = useMemo<UpdateContextValue>(
    () => ({
      view,
      update,
      isVisible,
      showUpdateModal: () => setVisible(true),
      hideUpdateModal,
      ignoreUpdate: (version) => {
        setVisible(false);
        setHidden(version);
        if (view?.available) {
          invoke("app_update_skip", { version }).then(takeView, (error: unknown) => console.error("[Update] Skip:", error));
        } else {
          try {
            localStorage.setItem(IGNORE_UPDATE_KEY, version);
          } catch {
            // Storage refused: the version stays hidden for this visit only.
          }
          setSkip(version);
        }
      },
      restart: async () => {
        try {
          await invoke("app_update_restart");
          return null;
        } catch (error) {
          return errorText(error);
        }
      },
      download: () => {
        invoke("app_update_download").catch((error: unknown) => console.error("[Update] Download:", error));
      },
      cancel: () => {
        invoke("app_update_cancel").catch((error: unknown) => console.error("[Update] Cancel:", error));
      },
      checkNow: () => {
        setHidden(null);
        return invoke("app_update_check_now").then(takeView, (error: unknown) => console.error("[Update] Check:", error));
      },
      setAutoDownload: (on) => {
        invoke("app_update_set_auto_download", { on }).then(takeView, (error: unknown) =>
          console.error("[Update] Setting:", error),
        );
      },
      afterShown: () => {
        setView((current) => (current ? { ...current, afterUpdate: null } : current));
        invoke("app_update_after_shown").catch(() => {});
      },
    }),
    [view, update, isVisible, hideUpdateModal, takeView],
  );

  return <UpdateContext.Provider value={value}>{children}</UpdateContext.Provider>;
}
