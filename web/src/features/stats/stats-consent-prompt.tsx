import { useEffect, useState } from "react";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { useDialogTurn } from "@/features/dialog-turns";
import { loadStatsStatus, setStatsConsent } from "@/features/stats/stats";
import { StatsExplanation } from "@/features/stats/stats-explanation";

/** Asks once, over any route, whether usage statistics may be sent; only while undecided. */
export function StatsConsentPrompt() {
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    void loadStatsStatus().then((status) => {
      if (live && status.available && status.consent === null) setOpen(true);
    });
    return () => {
      live = false;
    };
  }, []);

  const answer = async (on: boolean) => {
    setBusy(true);
    try {
      await setStatsConsent(on);
      setOpen(false);
    } catch (error) {
      console.error("[Stats] Couldn't store the answer:", error);
      // Off holds in the app even when it could not be stored, so the question is answered.
      if (!on) setOpen(false);
    } finally {
      setBusy(false);
    }
  };

  const turn = useDialogTurn("statsPrompt", open);
  if (!turn) return null;
  return (
    <Dialog open>
      <DialogContent
        data-testid="stats-consent-prompt"
        showCloseButton={false}
        onEscapeKeyDown={(e) => e.preventDefault()}
        onInteractOutside={(e) => e.preventDefault()}
      >
        <DialogHeader>
          <DialogTitle>Share usage statistics?</DialogTitle>
          <DialogDescription>You can change this any time in System &amp; Diagnostics.</DialogDescription>
        </DialogHeader>
        <StatsExplanation />
        <DialogFooter>
          <Button variant="outline" disabled={busy} onClick={() => void answer(false)}>
            Don&apos;t share
          </Button>
          <Button disabled={busy} onClick={() => void answer(true)}>
            Share statistics
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
