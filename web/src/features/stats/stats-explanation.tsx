import { Button } from "@/components/ui/button";
import { PRIVACY_PAGE_URL, STATS_NEVER_SENT, STATS_SENT } from "@/features/stats/stats";
import { openUrl } from "@/lib/shell";

function openPrivacy() {
  openUrl(PRIVACY_PAGE_URL).catch((error: unknown) => console.warn("[Stats] Couldn't open the privacy page:", error));
}

/** What the usage statistics hold and what they never hold; the prompt and the card share it. */
export function StatsExplanation() {
  return (
    <div className="flex flex-col gap-2 text-sm" data-testid="stats-explanation">
      <p>Once a day, and after a firmware update, the app can send Halvorn:</p>
      <ul className="list-disc pl-5 text-muted-foreground">
        {STATS_SENT.map((item) => (
          <li key={item}>{item}</li>
        ))}
      </ul>
      <p>It never sends {STATS_NEVER_SENT.join(", ")}.</p>
      <p>We use it to see which versions are in use and to spot updates that fail.</p>
      <p>
        <Button variant="link" size="sm" className="h-auto p-0" onClick={openPrivacy}>
          Privacy statement
        </Button>
      </p>
    </div>
  );
}
