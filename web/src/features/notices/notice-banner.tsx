import { AlertTriangleIcon, InfoIcon, OctagonAlertIcon, XIcon } from "lucide-react";
import { useCallback, useEffect, useMemo, useState } from "react";
import { useNavigate } from "react-router";
import { Button } from "@/components/ui/button";
import { getServerInfo } from "@/features/configurator";
import { acceptNotices, isAllowedLink, type Notice, type NoticeLevel } from "@/features/notices/notice-check";
import { chooseNotices, expiryDelay, readDismissed, rememberDismissed } from "@/features/notices/notice-choice";
import { scrollWhenSettled } from "@/features/notices/scroll-when-settled";
import { pageStorage } from "@/lib/key-store";
import { SYSTEM_PATH } from "@/lib/paths";
import { loadPlatformInfo } from "@/lib/platform";
import { appVersion, invoke, openUrl } from "@/lib/shell";
import { cn } from "@/lib/utils";
import { useUpdate } from "@/features/update";
import { useTelemetry } from "@/features/telemetry";

export const FIRST_FETCH_MS = 2_000;
export const REFETCH_MS = 21_600_000;
const FIND_FIRMWARE_EVERY_MS = 100;
const FIND_FIRMWARE_FOR_MS = 3_000;

/** Closed "important" notices come back at the next page load, not before. */
const closedForPageLoad = new Set<string>();

const LOOK: Record<NoticeLevel, { label: string; box: string; icon: typeof InfoIcon }> = {
  info: { label: "Notice", box: "border-primary/40 bg-primary/5 [&_svg]:text-primary", icon: InfoIcon },
  warning: {
    label: "Warning",
    box: "border-amber-500/50 bg-amber-500/10 [&_svg]:text-amber-600 dark:[&_svg]:text-amber-400",
    icon: AlertTriangleIcon,
  },
  important: {
    label: "Important",
    box: "border-destructive/50 bg-destructive/10 [&_svg]:text-destructive",
    icon: OctagonAlertIcon,
  },
};

/** Stops the scroll of the last firmware button pressed. */
let stopLastScroll = () => {};

/** Scrolls the firmware card to the top once the system view has drawn it and its layout has settled. */
function scrollToFirmwareCard() {
  stopLastScroll();
  const started = Date.now();
  let timer = 0;
  const look = () => {
    const card = document.getElementById("pedal-firmware");
    if (card) stopLastScroll = scrollWhenSettled(card);
    else if (Date.now() - started < FIND_FIRMWARE_FOR_MS) timer = window.setTimeout(look, FIND_FIRMWARE_EVERY_MS);
  };
  stopLastScroll = () => window.clearTimeout(timer);
  look();
}

/** The maker's notices above every dashboard view: at most three, checked, chosen and closable. */
export function NoticeBanner() {
  const navigate = useNavigate();
  const { firmware, connectionStatus } = useTelemetry();
  const { update, showUpdateModal } = useUpdate();
  const [notices, setNotices] = useState<Notice[]>([]);
  const [version, setVersion] = useState<string | null>(null);
  const [os, setOs] = useState<string | null>(null);
  const [dismissed, setDismissed] = useState<Record<string, string>>(() => readDismissed(pageStorage, Date.now()));
  const [closedHere, setClosedHere] = useState<ReadonlySet<string>>(() => new Set(closedForPageLoad));
  const [clock, setClock] = useState(() => Date.now());

  useEffect(() => {
    let live = true;
    appVersion().then(
      (v) => live && setVersion(v),
      (error: unknown) => console.warn("[Notices] No app version:", error),
    );
    void loadPlatformInfo().then((info) => live && setOs(info.os));
    const fetchNotices = async () => {
      try {
        const server = await getServerInfo();
        if (!server.url) return;
        const items = await invoke("fetch_notices");
        if (live) setNotices(acceptNotices(items));
      } catch (error) {
        console.warn("[Notices] None shown:", error);
        if (live) setNotices([]);
      }
    };
    const first = window.setTimeout(() => void fetchNotices(), FIRST_FETCH_MS);
    const again = window.setInterval(() => void fetchNotices(), REFETCH_MS);
    return () => {
      live = false;
      window.clearTimeout(first);
      window.clearInterval(again);
    };
  }, []);

  const firmwareVersion = connectionStatus === "connected" ? (firmware?.version ?? null) : null;
  const shown = useMemo(() => {
    const closed = new Set([...Object.keys(dismissed), ...closedHere]);
    return chooseNotices(notices, { appVersion: version, firmwareVersion, os }, closed, clock);
  }, [notices, version, firmwareVersion, os, dismissed, closedHere, clock]);

  useEffect(() => {
    const delay = expiryDelay(shown, Date.now());
    if (delay === null) return;
    const timer = window.setTimeout(() => setClock(Date.now()), delay);
    return () => window.clearTimeout(timer);
  }, [shown]);

  const close = useCallback((notice: Notice) => {
    const hideHere = () => setClosedHere((set) => new Set([...set, notice.id]));
    if (notice.level === "important") {
      closedForPageLoad.add(notice.id);
      hideHere();
      return;
    }
    try {
      setDismissed(rememberDismissed(pageStorage, notice, Date.now()));
    } catch (error) {
      console.warn("[Notices] Couldn't remember a closed notice:", error);
      hideHere();
    }
  }, []);

  const act = (notice: Notice) => {
    const action = notice.action;
    if (!action) return;
    if (action.kind === "firmware") {
      void navigate(SYSTEM_PATH);
      scrollToFirmwareCard();
    } else if (action.kind === "appUpdate") {
      showUpdateModal();
    } else if (action.url) {
      openUrl(action.url).catch((error: unknown) => console.warn("[Notices] Couldn't open the link:", error));
    }
  };

  const hasButton = (notice: Notice) => {
    const action = notice.action;
    if (!action) return false;
    if (action.kind === "link") return isAllowedLink(action.url);
    if (action.kind === "appUpdate") return update !== null && update !== undefined;
    return true;
  };

  if (shown.length === 0) return null;
  return (
    <div data-testid="notices" className="mb-6 flex flex-col gap-3">
      {shown.map((notice) => {
        const look = LOOK[notice.level];
        const Icon = look.icon;
        return (
          <div
            key={notice.id}
            data-testid="notice"
            data-notice-id={notice.id}
            data-level={notice.level}
            role={notice.level === "info" ? "status" : "alert"}
            className={cn("relative flex gap-3 rounded-xl border p-4 pr-12", look.box)}
          >
            <Icon aria-label={look.label} role="img" className="mt-0.5 size-5 shrink-0" />
            <div className="flex min-w-0 flex-col gap-1">
              <p className="font-bold">{notice.title}</p>
              <p className="whitespace-pre-line text-sm">{notice.text}</p>
              {hasButton(notice) && (
                <div className="mt-2">
                  <Button size="sm" variant="outline" onClick={() => act(notice)}>
                    {notice.action?.label}
                  </Button>
                </div>
              )}
            </div>
            <Button
              variant="ghost"
              size="icon"
              aria-label="Close"
              className="absolute top-2 right-2 size-8"
              onClick={() => close(notice)}
            >
              <XIcon />
            </Button>
          </div>
        );
      })}
    </div>
  );
}
