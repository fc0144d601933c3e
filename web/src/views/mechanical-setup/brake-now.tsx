/**
 * "Your brake now": the loaded profile's points in foot force with Send and Copy, the build box
 * while the page differs from how the brake is built, and the profile box that keeps track of
 * which build each profile's points were made for. What it knows and does is use-brake-now.ts's.
 */
import { useState, type ReactNode } from "react";
import { Link } from "react-router";
import { Button } from "@/components/ui/button";
import { sameTable, setupSummaryRows, type BrakeCorrection, type BrakeLinearization, type BrakeSetupEntry } from "@/features/brake";
import { BrakeZeroDialog } from "@/features/calibration";
import type { MechanicalConfig } from "@/features/configurator";
import { footForceTableFor, otherSlotsNotCurrent, slotStatus, type CardNote, type ProfileSetups } from "@/features/mechanism";
import { DASHBOARD_PATH } from "@/lib/paths";
import type { JsonRecord } from "@/lib/records";
import { cn } from "@/lib/utils";
import { useBrakeNow, type BrakeNowProps, type FootPoints } from "@/views/mechanical-setup/use-brake-now";

const RANGE_NAME = "\u201cFoot force range\u201d";
const WAITING_TITLE = "Waits until the settings above match how your brake is built.";
// Long button texts wrap in the narrow column instead of running out of it.
const WRAP = "h-auto min-h-8 whitespace-normal text-left";

const footText = (foot: FootPoints | null) => (foot ? `${foot.zero.toFixed(1)} → ${foot.full.toFixed(1)} kgf` : "Calculating…");

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

export function BrakeNow(props: BrakeNowProps) {
  const { config, currentCorrection, trying } = props;
  const now = useBrakeNow(props);
  const [zeroOpen, setZeroOpen] = useState(false);
  const { label, built } = now;

  const noteLine = <NoteLine note={now.note} />;
  const profileFacts =
    now.record && built && now.zeroMeasured
      ? profileBoxFacts(now.record, now.slot, built, now.note, now.brakeLinearization, currentCorrection, trying)
      : null;

  return (
    <div className="flex min-w-0 flex-col gap-3" data-testid="brake-now">
      <h3 className="font-semibold">Your brake now · {label}</h3>
      {!now.loaded && <p>Connect your pedal to see and set your brake&apos;s calibration.</p>}
      {now.loaded && trying && built && (
        <BuildBox
          pageConfig={config}
          built={built}
          justTrying={now.justTrying}
          standardAssumed={now.standardAssumed}
          canRecord={now.canRecord}
          onRecord={now.recordBuild}
          onBack={now.back}
          onJustTry={now.justTry}
        />
      )}
      {now.loaded && now.zeroMeasured && (
        <p data-testid="built-points">
          <span className="tabular-nums">{footText(now.builtPoints)}</span>
          {now.dirty && (
            <>
              {" · not applied yet · "}
              <Link className="text-primary underline" to={DASHBOARD_PATH}>
                Apply on Calibration &amp; Curves
              </Link>
            </>
          )}
        </p>
      )}
      {now.loaded && trying && currentCorrection && (
        <p className="text-muted-foreground" data-testid="page-points">
          With the settings above: <span className="tabular-nums">{footText(now.pagePoints)}</span>
        </p>
      )}
      {now.loaded &&
        (profileFacts ? (
          <ProfileBox
            facts={profileFacts}
            label={label}
            dirty={now.dirty}
            noteLine={noteLine}
            onKeepFeel={now.keepItsFeel}
            onStopReminding={now.stopReminding}
          />
        ) : now.record ? null : (
          noteLine
        ))}
      {now.loaded && now.zeroMeasured && (
        <div className="flex flex-wrap gap-2">
          <Button
            size="sm"
            className={WRAP}
            variant={now.sendFilled ? "default" : "outline"}
            disabled={!now.canSend}
            title={trying ? WAITING_TITLE : `Puts ${RANGE_NAME} from this page into ${label}. Apply it on Calibration & Curves to save it to your pedal.`}
            onClick={now.send}
          >
            Send to {label}
          </Button>
          <Button
            size="sm"
            className={WRAP}
            variant="outline"
            disabled={!now.canCopy}
            title={trying ? WAITING_TITLE : `Sets ${RANGE_NAME} on this page from ${label}.`}
            onClick={now.copy}
          >
            Copy from {label}
          </Button>
        </div>
      )}
      {now.loaded && !now.zeroMeasured && (
        <div className="flex flex-col items-start gap-2">
          <p>First measure your brake&apos;s zero point, with the spring assembly removed.</p>
          <Button size="sm" variant="outline" onClick={() => setZeroOpen(true)}>
            Measure zero point
          </Button>
        </div>
      )}
      {now.copyNote && (
        <p className="text-xs text-muted-foreground" data-testid="copy-note">
          {now.copyNote}
        </p>
      )}
      {zeroOpen && <BrakeZeroDialog open onClose={() => setZeroOpen(false)} />}
    </div>
  );
}

function NoteLine({ note }: { note: CardNote | null }) {
  if (!note) return null;
  return (
    <p className={cn("text-xs", note.problem ? "text-destructive" : "text-muted-foreground")} data-testid="card-note">
      {note.text}
    </p>
  );
}

/** While the page's settings differ from how the brake is built: what differs, and the way back. */
function BuildBox(props: {
  pageConfig: MechanicalConfig;
  built: BrakeSetupEntry;
  justTrying: boolean;
  standardAssumed: boolean;
  canRecord: boolean;
  onRecord: () => void;
  onBack: () => void;
  onJustTry: () => void;
}) {
  const recordButton = (
    <Button
      size="sm"
      className={WRAP}
      disabled={!props.canRecord}
      title={
        props.standardAssumed
          ? "Records that your brake is built like this. Your profiles keep their points: this computer doesn't know what they were made for."
          : "Records that your brake is built like this now. The profile you are editing keeps its feel: where it starts and reaches 100 % in kgf."
      }
      onClick={props.onRecord}
    >
      My pedal is built like this now
    </Button>
  );
  const backButton = (
    <Button size="sm" variant="outline" className={WRAP} onClick={props.onBack}>
      Back to how it&apos;s built
    </Button>
  );
  if (props.justTrying) {
    return (
      <div className="flex flex-col gap-2 rounded-md border p-3 text-xs" data-testid="build-box">
        <p>Trying settings: Send, Copy and Foot force mode wait until they match how your brake is built.</p>
        <div className="flex flex-wrap gap-2">
          {recordButton}
          {backButton}
        </div>
      </div>
    );
  }
  const builtRows = setupSummaryRows(props.built.config as unknown as JsonRecord);
  const changed = setupSummaryRows(props.pageConfig).filter((row, i) => row.value !== builtRows[i]?.value);
  return (
    <div className="flex flex-col gap-2 rounded-md border border-amber-500/50 bg-amber-500/10 p-3 text-xs" data-testid="build-box">
      <div className="flex flex-wrap items-center justify-between gap-2">
        <p className="font-semibold text-amber-800 dark:text-amber-300">
          Not how your brake is built
          {props.standardAssumed && (
            <span title="This computer doesn't know how your brake is built, so it assumes HVN's standard setup."> (HVN standard assumed)</span>
          )}
        </p>
        {backButton}
      </div>
      <ul className="flex flex-col gap-0.5" data-testid="build-differences">
        {changed.map((row) => (
          <li key={row.label}>
            <span className="text-muted-foreground">{row.label}: </span>
            {builtRows.find((b) => b.label === row.label)?.value} → <span className="font-semibold">{row.value}</span>
          </li>
        ))}
      </ul>
      <div className="flex flex-wrap gap-2">
        {recordButton}
        <Button
          size="sm"
          variant="outline"
          className={WRAP}
          title="Nothing changes on your pedal, and your brake keeps its foot force."
          onClick={props.onJustTry}
        >
          Just trying
        </Button>
      </div>
    </div>
  );
}

interface ProfileBoxFacts {
  /** The loaded profile's points were made for the brake's old setup. */
  old: boolean;
  /** The pedal's foot-force table was built for another setup than the page's. */
  tableOld: boolean;
  /** The other profiles not made for how the brake is built now. */
  others: number;
}

/** What the profile box has to say, or null when it has nothing and stays away. */
function profileBoxFacts(
  record: ProfileSetups,
  slot: number,
  built: BrakeSetupEntry,
  note: CardNote | null,
  table: BrakeLinearization | null,
  currentCorrection: BrakeCorrection | null,
  trying: boolean,
): ProfileBoxFacts | null {
  const old = slotStatus(record, slot, built, built) === "old";
  const setupTable = footForceTableFor(currentCorrection);
  const tableOld = table?.enabled === true && !trying && setupTable !== null && !sameTable(table, setupTable);
  const others = otherSlotsNotCurrent(record, slot, built);
  return old || note || tableOld || others > 0 ? { old, tableOld, others } : null;
}

function ProfileBox(props: {
  facts: ProfileBoxFacts;
  label: string;
  dirty: boolean;
  noteLine: ReactNode;
  onKeepFeel: () => void;
  onStopReminding: () => void;
}) {
  const { old, tableOld, others } = props.facts;
  return (
    <div className="flex flex-col gap-2 rounded-md border bg-muted/30 p-3 text-xs" data-testid="profile-box">
      {old && (
        <div className="flex flex-wrap items-center justify-between gap-2">
          <p>{capitalised(props.label)} is set for your brake&apos;s old setup.</p>
          <Button
            size="sm"
            variant="outline"
            disabled={props.dirty}
            title={props.dirty ? "Apply or revert its changes on Calibration & Curves first." : "Converts its points so it starts and reaches 100 % at the same kgf as before."}
            onClick={props.onKeepFeel}
          >
            Keep its feel
          </Button>
        </div>
      )}
      {props.noteLine}
      {tableOld && <p>Foot force mode uses a table for the old setup: update it below.</p>}
      {others > 0 && (
        <div className="flex flex-wrap items-center justify-between gap-2">
          <p title="To update one, load it on Calibration & Curves and come back here.">
            {others} other {others === 1 ? "profile is" : "profiles are"} set for the old setup.
          </p>
          <Button
            size="sm"
            variant="outline"
            title="For profiles you don't use: stop listing them. Their points stay as they are."
            onClick={props.onStopReminding}
          >
            Stop reminding me
          </Button>
        </div>
      )}
    </div>
  );
}
