/** The share buttons of a pedal view: share the setup on the page as a code, or open one. */
import { useEffect, useState } from "react";
import { Button } from "@/components/ui/button";
import type { MechanicalConfig, PedalKind } from "@/features/configurator";
import {
  createShare,
  formatShareDate,
  handShareToMechanicalSetup,
  MySharedCodesList,
  olderModelNote,
  openShare,
  OpenCodeDialog,
  ShareDialog,
  sharesAvailable,
  wrongPedalNote,
  type Share,
} from "@/features/shares";

const KIND = "mechanical-setup";

export interface SetupSharingProps {
  pedal: PedalKind;
  config: MechanicalConfig;
  /** The shown name of the slot last loaded or saved, for the share's default name. */
  lastSlotName: string | null;
  onLoad: (config: unknown) => void;
}

export function SetupSharing({ pedal, config, lastSlotName, onLoad }: SetupSharingProps) {
  const [available, setAvailable] = useState(false);
  const [dialog, setDialog] = useState<"share" | "open" | null>(null);
  useEffect(() => {
    let current = true;
    void sharesAvailable().then((yes) => current && setAvailable(yes));
    return () => {
      current = false;
    };
  }, []);
  if (!available) return null;

  const close = () => setDialog(null);
  const view = (share: Share) => {
    if (share.kind !== KIND) {
      return <p className="text-sm">This code holds curves, not a Mechanical Setup: open it with Import on the dashboard.</p>;
    }
    const wrong = wrongPedalNote(share, pedal);
    const older = olderModelNote(share);
    return (
      <div className="flex flex-col gap-2 rounded-md border p-3 text-sm" data-testid="opened-setup">
        <p className="font-semibold">{share.name}</p>
        <p className="text-muted-foreground">
          {share.pedal ?? pedal} setup, shared {formatShareDate(share.sharedAt)}
        </p>
        {older && <p className="text-amber-700 dark:text-amber-400">{older}</p>}
        {wrong ? (
          <>
            <p>{wrong}</p>
            <Button
              onClick={() => {
                handShareToMechanicalSetup(share);
                close();
              }}
            >
              Open in the {share.pedal} tab
            </Button>
          </>
        ) : (
          <Button
            onClick={() => {
              onLoad(share.content);
              close();
            }}
          >
            Load
          </Button>
        )}
        <p className="text-xs text-muted-foreground">Loading puts the settings on this page only: your saved setups and your pedal stay as they are.</p>
      </div>
    );
  };

  return (
    <div className="flex gap-1.5">
      <Button size="sm" variant="outline" onClick={() => setDialog("share")}>
        Share
      </Button>
      <Button size="sm" variant="outline" onClick={() => setDialog("open")}>
        Open code
      </Button>
      <ShareDialog
        open={dialog === "share"}
        onClose={close}
        title={`Share this ${pedal} setup`}
        defaultName={lastSlotName ?? `My ${pedal} setup`}
        share={(name) => createShare(KIND, name, config, pedal)}
        list={<MySharedCodesList kind={KIND} />}
      />
      <OpenCodeDialog
        open={dialog === "open"}
        onClose={close}
        title="Open a shared setup"
        openCode={(text) => openShare(text)}
        view={view}
        list={<MySharedCodesList kind={KIND} />}
      />
    </div>
  );
}
