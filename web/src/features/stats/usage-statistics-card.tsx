import { useEffect, useState } from "react";
import { Card, CardContent, CardHeader, CardTitle } from "@/components/ui/card";
import { Switch } from "@/components/ui/switch";
import { loadStatsStatus, setStatsConsent, type StatsStatus } from "@/features/stats/stats";
import { StatsExplanation } from "@/features/stats/stats-explanation";
import { errorText } from "@/lib/errors";

/** "Usage statistics" of System & Diagnostics: the consent switch with what it means. */
export function UsageStatisticsCard() {
  const [status, setStatus] = useState<StatsStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    void loadStatsStatus().then((s) => live && setStatus(s));
    return () => {
      live = false;
    };
  }, []);

  if (!status?.available) return null;
  const change = async (on: boolean) => {
    setBusy(true);
    setFailure(null);
    try {
      await setStatsConsent(on);
      setStatus({ available: true, consent: on });
    } catch (error) {
      if (on) {
        setFailure(`Couldn't change the setting: ${errorText(error)}`);
      } else {
        // Off holds in the app even when it could not be stored; the answer says until when.
        setStatus({ available: true, consent: false });
        setFailure(errorText(error));
      }
    } finally {
      setBusy(false);
    }
  };

  return (
    <Card data-testid="usage-statistics-card">
      <CardHeader>
        <CardTitle>Usage statistics</CardTitle>
      </CardHeader>
      <CardContent className="flex flex-col gap-4">
        <div className="flex items-center gap-3">
          <Switch
            id="stats-consent"
            checked={status.consent === true}
            disabled={busy}
            onCheckedChange={(on) => void change(on)}
          />
          <label htmlFor="stats-consent" className="text-sm font-medium">
            Share anonymous usage statistics
          </label>
        </div>
        {failure && (
          <p role="alert" className="text-sm text-destructive">
            {failure}
          </p>
        )}
        <StatsExplanation />
        <p className="text-sm text-muted-foreground">Turning it off deletes what this PC sent from HVN&apos;s server.</p>
      </CardContent>
    </Card>
  );
}
