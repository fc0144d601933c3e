/**
 * "Your brake now": the loaded profile's points in foot force with Send and Copy, the build box
 * while the page differs from how the brake is built, and the profile box that keeps track of
 * which build each profile's points were made for.
 */
import { useCallback, useEffect, useMemo, useState } from "react";
import { Link } from "react-router";
import { Button } from "@/components/ui/button";
import {
  buildKey,
  calibrationOfKgRange,
  COUNTS_PER_KG,
  fromModelLoadCell,
  loadCellAtFoot,
  sameBuild,
  sameTable,
  setupSummaryRows,
  withBuildOf,
  type BrakeCorrection,
  type FootRange,
} from "@/features/brake";
import { useBrakeForce } from "@/features/brake-force";
import type { MechanicalConfig } from "@/features/configurator";
import {
  builtSetupOf,
  copiedMaxFoot,
  footForceTableFor,
  keepFeel,
  otherSlotsNotCurrent,
  pointsInFoot,
  profileNoteName,
  readProfileSetupsOf,
  recordRebuild,
  settlePending,
  slotStatus,
  stopReminding,
  withPendingUpdate,
  writeProfileSetupsOf,
  type CardNote,
  type Points,
  type ProfileSetups,
} from "@/features/mechanism";
import { isDefaultProfileName, profileDisplayName } from "@/features/pedal";
import { useTelemetry } from "@/features/telemetry";
import { pageStorage } from "@/lib/key-store";
import { DASHBOARD_PATH } from "@/lib/paths";
import type { JsonRecord } from "@/lib/records";
import { cn } from "@/lib/utils";
import { BrakeZeroDialog } from "@/features/calibration";

const RANGE_NAME = "\u201cFoot force range\u201d";
const WAITING_TITLE = "Waits until the settings above match how your brake is built.";
// Long button texts wrap in the narrow column instead of running out of it.
const WRAP = "h-auto min-h-8 whitespace-normal text-left";

/** The pedal's profile-setups record as stored, and a writer that stores and shows a new one. */
function useProfileSetups(uid: string | null): [ProfileSetups | null, (record: ProfileSetups | null) => void] {
  const [state, setState] = useState(() => ({ uid, record: uid ? readProfileSetupsOf(pageStorage, uid) : null }));
  let current = state;
  if (state.uid !== uid) {
    current = { uid, record: uid ? readProfileSetupsOf(pageStorage, uid) : null };
    setState(current);
  }
  const write = useCallback(
    (record: ProfileSetups | null) => {
      if (!uid) return;
      writeProfileSetupsOf(pageStorage, uid, record);
      setState({ uid, record });
    },
    [uid],
  );
  return [current.record, write];
}

const footText = (foot: { zero: number; full: number } | null) =>
  foot ? `${foot.zero.toFixed(1)} → ${foot.full.toFixed(1)} kgf` : "Calculating…";

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

export interface BrakeNowProps {
  config: MechanicalConfig;
  /** The correction of the shown build, or none while it is stale. */
  currentCorrection: BrakeCorrection | null;
  calculating: boolean;
  range: FootRange | null;
  startReady: boolean;
  rangeProblem: string | null;
  trying: boolean;
  onStart: (kgf: number) => void;
  onMaxFoot: (kgf: number) => void;
  onLoadConfig: (config: unknown) => void;
}

export function BrakeNow(props: BrakeNowProps) {
  const { config, currentCorrection, calculating, range, startReady, rangeProblem, trying, onStart, onMaxFoot, onLoadConfig } = props;
  const t = useTelemetry();
  const { duzirOetup, standardCorrection, rememberSetup, conversion } = useBrakeForce();
  const built = useMemo(() => builtSetupOf(duzirOetup, standardCorrection), [duzirOetup, standardCorrection]);
  const standardAssumed = duzirOetup === null;
  const [record, writeRecord] = useProfileSetups(t.pedalUid);
  const [note, setNote] = useState<CardNote | null>(null);
  const [copyNote, setCopyNote] = useState<string | null>(null);
  const [zeroOpen, setZeroOpen] = useState(false);

  // "Just trying" holds for the build it was chosen for.
  const key = buildKey(config);
  const [justTried, setJustTried] = useState<string | null>(null);
  if (justTried !== null && justTried !== key) setJustTried(null);
  const justTrying = trying && justTried === key;

  const slot = t.loadedSlot;
  const name = t.presetNames[slot] ?? "";
  const label = profileDisplayName(slot, name);
  const noteName = profileNoteName(slot, isDefaultProfileName(slot, name) ? null : name);
  const cal = t.config;
  const points: Points | null = cal ? { offset: cal.ch2_offset, scale: cal.ch2_scale } : null;
  const zeroMeasured = t.brakeZeroMeasured;

  let builtPoints: { zero: number; full: number } | null = null;
  if (points && zeroMeasured && built) builtPoints = pointsInFoot(points, built, t.brakeZeroRaw);
  else if (points && conversion) {
    builtPoints = { zero: conversion.footFromRaw(points.offset), full: conversion.footFromRaw(points.offset + points.scale) };
  }
  const pagePoints =
    points && trying && currentCorrection
      ? pointsInFoot(points, { config: currentCorrection.config, correction: currentCorrection, taredAtRest: false, savedAt: "" }, t.brakeZeroRaw)
      : null;

  // A pending update settles once the profile is applied or reverted.
  const offset = points?.offset ?? null;
  const scale = points?.scale ?? null;
  useEffect(() => {
    if (!record || !built) return;
    const shown = offset !== null && scale !== null ? { offset, scale } : null;
    const next = settlePending(record, slot, shown, t.isDirty, built);
    if (next !== record) writeRecord(next);
  }, [record, built, slot, offset, scale, t.isDirty, writeRecord]);

  const setPoints = (next: Points) => {
    t.updateChannel("ch2", "offset", next.offset);
    t.updateChannel("ch2", "scale", next.scale);
  };

  const canSend = currentCorrection !== null && range !== null && rangeProblem === null && zeroMeasured && !trying && startReady && points !== null;
  const send = () => {
    if (!canSend || !currentCorrection || !range || !points) return;
    const kg = (f: number) => fromModelLoadCell(currentCorrection, loadCellAtFoot(currentCorrection, f), false);
    const next = calibrationOfKgRange(kg(range.zeroFootKgf), kg(range.fullFootKgf), t.brakeZeroRaw, COUNTS_PER_KG);
    if (!(next.scale > 0)) return;
    const before = t.isDirty ? null : points;
    setPoints(next);
    if (record && built) writeRecord(withPendingUpdate(record, slot, { before, after: next }, built));
    rememberSetup(currentCorrection.config, currentCorrection, false);
    setCopyNote(null);
  };

  const canCopy = builtPoints !== null && currentCorrection !== null && zeroMeasured && !trying;
  const copy = () => {
    if (!canCopy || !builtPoints || !currentCorrection) return;
    rememberSetup(currentCorrection.config, currentCorrection, false);
    onStart(Math.round(builtPoints.zero * 100) / 100);
    const copied = copiedMaxFoot(builtPoints.full, label);
    onMaxFoot(copied.maxFoot);
    setCopyNote(copied.note);
  };

  const feelInput = { slot, points, dirty: t.isDirty, brakeZeroMeasured: zeroMeasured, brakeZero: t.brakeZeroRaw, noteName, label };
  const keepItsFeel = () => {
    if (!record || !built) return;
    const outcome = keepFeel({ ...feelInput, record, target: built, built });
    if (outcome.kind === "skipped") return;
    if (outcome.kind === "converted") {
      setPoints(outcome.points);
      writeRecord(outcome.record);
    }
    setNote(outcome.note);
  };

  const canRecord = currentCorrection !== null && !calculating && built !== null && Boolean(t.pedalUid);
  const recordBuild = () => {
    if (!canRecord || !currentCorrection) return;
    const entry = { config: currentCorrection.config, correction: currentCorrection, taredAtRest: false, savedAt: new Date().toISOString() };
    const outcome = recordRebuild({ ...feelInput, record, remembered: duzirOetup, entry });
    if (outcome.points) setPoints(outcome.points);
    if (outcome.record) writeRecord(outcome.record);
    setNote(outcome.note);
    rememberSetup(currentCorrection.config, currentCorrection, false);
  };

  const back = () => built && onLoadConfig(withBuildOf(config, built.config as unknown as JsonRecord));
  const sendFilled =
    builtPoints !== null &&
    range !== null &&
    !trying &&
    (builtPoints.zero.toFixed(1) !== range.zeroFootKgf.toFixed(1) || builtPoints.full.toFixed(1) !== range.fullFootKgf.toFixed(1));

  const recordButton = (
    <Button
      size="sm"
      className={WRAP}
      disabled={!canRecord}
      title={
        standardAssumed
          ? "Records that your brake is built like this. Your profiles keep their points: this computer doesn't know what they were made for."
          : "Records that your brake is built like this now. The profile you are editing keeps its feel: where it starts and reaches 100 % in kgf."
      }
      onClick={recordBuild}
    >
      My pedal is built like this now
    </Button>
  );
  const backButton = (
    <Button size="sm" variant="outline" className={WRAP} onClick={back}>
      Back to how it&apos;s built
    </Button>
  );

  let buildBox = null;
  if (trying && built) {
    const builtRows = setupSummaryRows(built.config as unknown as JsonRecord);
    const changed = setupSummaryRows(config).filter((row, i) => row.value !== builtRows[i]?.value);
    buildBox = justTrying ? (
      <div className="flex flex-col gap-2 rounded-md border p-3 text-xs" data-testid="build-box">
        <p>Trying settings: Send, Copy and Foot force mode wait until they match how your brake is built.</p>
        <div className="flex flex-wrap gap-2">
          {recordButton}
          {backButton}
        </div>
      </div>
    ) : (
      <div className="flex flex-col gap-2 rounded-md border border-amber-500/50 bg-amber-500/10 p-3 text-xs" data-testid="build-box">
        <div className="flex flex-wrap items-center justify-between gap-2">
          <p className="font-semibold text-amber-800 dark:text-amber-300">
            Not how your brake is built
            {standardAssumed && (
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
          <Button size="sm" variant="outline" className={WRAP} title="Nothing changes on your pedal, and your brake keeps its foot force." onClick={() => setJustTried(key)}>
            Just trying
          </Button>
        </div>
      </div>
    );
  }

  const noteLine = note && (
    <p className={cn("text-xs", note.problem ? "text-destructive" : "text-muted-foreground")} data-testid="card-note">
      {note.text}
    </p>
  );

  let profileBox = null;
  if (record && built && zeroMeasured) {
    const old = slotStatus(record, slot, built, built) === "old";
    const table = t.brakeLinearization;
    const setupTable = footForceTableFor(currentCorrection);
    const tableOld = table?.enabled === true && !trying && setupTable !== null && !sameTable(table, setupTable);
    const others = otherSlotsNotCurrent(record, slot, built);
    if (old || note || tableOld || others > 0) {
      profileBox = (
        <div className="flex flex-col gap-2 rounded-md border bg-muted/30 p-3 text-xs" data-testid="profile-box">
          {old && (
            <div className="flex flex-wrap items-center justify-between gap-2">
              <p>{capitalised(label)} is set for your brake&apos;s old setup.</p>
              <Button
                size="sm"
                variant="outline"
                disabled={t.isDirty}
                title={t.isDirty ? "Apply or revert its changes on Calibration & Curves first." : "Converts its points so it starts and reaches 100 % at the same kgf as before."}
                onClick={keepItsFeel}
              >
                Keep its feel
              </Button>
            </div>
          )}
          {noteLine}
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
                onClick={() => writeRecord(stopReminding(record, slot, built))}
              >
                Stop reminding me
              </Button>
            </div>
          )}
        </div>
      );
    }
  }

  return (
    <div className="flex min-w-0 flex-col gap-3" data-testid="brake-now">
      <h3 className="font-semibold">Your brake now · {label}</h3>
      {!cal && <p>Connect your pedal to see and set your brake&apos;s calibration.</p>}
      {cal && buildBox}
      {cal && zeroMeasured && (
        <p data-testid="built-points">
          <span className="tabular-nums">{footText(builtPoints)}</span>
          {t.isDirty && (
            <>
              {" · not applied yet · "}
              <Link className="text-primary underline" to={DASHBOARD_PATH}>
                Apply on Calibration &amp; Curves
              </Link>
            </>
          )}
        </p>
      )}
      {cal && trying && currentCorrection && (
        <p className="text-muted-foreground" data-testid="page-points">
          With the settings above: <span className="tabular-nums">{footText(pagePoints)}</span>
        </p>
      )}
      {cal && (profileBox ?? (record ? null : noteLine))}
      {cal && zeroMeasured && (
        <div className="flex flex-wrap gap-2">
          <Button
            size="sm"
            className={WRAP}
            variant={sendFilled ? "default" : "outline"}
            disabled={!canSend}
            title={trying ? WAITING_TITLE : `Puts ${RANGE_NAME} from this page into ${label}. Apply it on Calibration & Curves to save it to your pedal.`}
            onClick={send}
          >
            Send to {label}
          </Button>
          <Button
            size="sm"
            className={WRAP}
            variant="outline"
            disabled={!canCopy}
            title={trying ? WAITING_TITLE : `Sets ${RANGE_NAME} on this page from ${label}.`}
            onClick={copy}
          >
            Copy from {label}
          </Button>
        </div>
      )}
      {cal && !zeroMeasured && (
        <div className="flex flex-col items-start gap-2">
          <p>First measure your brake&apos;s zero point, with the spring assembly removed.</p>
          <Button size="sm" variant="outline" onClick={() => setZeroOpen(true)}>
            Measure zero point
          </Button>
        </div>
      )}
      {copyNote && (
        <p className="text-xs text-muted-foreground" data-testid="copy-note">
          {copyNote}
        </p>
      )}
      {zeroOpen && <BrakeZeroDialog open onClose={() => setZeroOpen(false)} />}
    </div>
  );
}

/** Whether the page's build differs from how this pedal's brake is built. */
export function useTrying(config: MechanicalConfig): boolean {
  const { duzirOetup, standardCorrection } = useBrakeForce();
  const built = duzirOetup?.config ?? standardCorrection?.config ?? null;
  return built !== null && !sameBuild(config, built as unknown as JsonRecord);
}
