/**
 * What "Your brake now" knows and does: the loaded profile's brake points in foot force, the
 * pedal's profile-setups record, and Send, Copy, "Keep its feel" and "My pedal is built like
 * this now". The section's parts only draw what this hands them.
 */
import { useCallback, useEffect, useMemo, useState } from "react";
import {
  buildKey,
  calibrationOfKgRange,
  COUNTS_PER_KG,
  fromModelLoadCell,
  loadCellAtFoot,
  sameBuild,
  withBuildOf,
  type BrakeConversion,
  type BrakeCorrection,
  type BrakeSetupEntry,
  type FootRange,
} from "@/features/brake";
import { useBrakeForce } from "@/features/brake-force";
import type { MechanicalConfig } from "@/features/configurator";
import {
  builtSetupOf,
  copiedMaxFoot,
  keepFeel,
  pointsInFoot,
  profileNoteName,
  readProfileSetupsOf,
  recordRebuild,
  settlePending,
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
import type { JsonRecord } from "@/lib/records";

export type FootPoints = { zero: number; full: number };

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

/**
 * The profile's points in foot force as the brake is built: through the built setup once the
 * zero is measured, else through whatever conversion the brake force model has.
 */
function builtPointsOf(
  points: Points | null,
  zeroMeasured: boolean,
  built: BrakeSetupEntry | null,
  conversion: BrakeConversion | null,
  brakeZero: number,
): FootPoints | null {
  if (points && zeroMeasured && built) return pointsInFoot(points, built, brakeZero);
  if (points && conversion) {
    return { zero: conversion.footFromRaw(points.offset), full: conversion.footFromRaw(points.offset + points.scale) };
  }
  return null;
}

const correctionEntry = (correction: BrakeCorrection, savedAt: string): BrakeSetupEntry => ({
  config: correction.config,
  correction,
  taredAtRest: false,
  savedAt,
});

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

export function useBrakeNow(props: BrakeNowProps) {
  const { config, currentCorrection, calculating, range, startReady, rangeProblem, trying, onStart, onMaxFoot, onLoadConfig } = props;
  const t = useTelemetry();
  const { duzirOetup, standardCorrection, rememberSetup, conversion } = useBrakeForce();
  const built = useMemo(() => builtSetupOf(duzirOetup, standardCorrection), [duzirOetup, standardCorrection]);
  const [record, writeRecord] = useProfileSetups(t.pedalUid);
  const [note, setNote] = useState<CardNote | null>(null);
  const [copyNote, setCopyNote] = useState<string | null>(null);

  // "Just trying" holds for the build it was chosen for.
  const key = buildKey(config);
  const [justTried, setJustTried] = useState<string | null>(null);
  if (justTried !== null && justTried !== key) setJustTried(null);

  const slot = t.loadedSlot;
  const name = t.presetNames[slot] ?? "";
  const label = profileDisplayName(slot, name);
  const noteName = profileNoteName(slot, isDefaultProfileName(slot, name) ? null : name);
  const cal = t.config;
  const points: Points | null = cal ? { offset: cal.ch2_offset, scale: cal.ch2_scale } : null;
  const zeroMeasured = t.brakeZeroMeasured;
  const builtPoints = builtPointsOf(points, zeroMeasured, built, conversion, t.brakeZeroRaw);
  const pagePoints = points && trying && currentCorrection ? pointsInFoot(points, correctionEntry(currentCorrection, ""), t.brakeZeroRaw) : null;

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
    const entry = correctionEntry(currentCorrection, new Date().toISOString());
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

  return {
    /** The loaded profile's calibration has been read. */
    loaded: cal !== null,
    label,
    slot,
    dirty: t.isDirty,
    zeroMeasured,
    brakeLinearization: t.brakeLinearization,
    built,
    standardAssumed: duzirOetup === null,
    justTrying: trying && justTried === key,
    record,
    note,
    copyNote,
    builtPoints,
    pagePoints,
    canSend,
    sendFilled,
    canCopy,
    canRecord,
    send,
    copy,
    keepItsFeel,
    recordBuild,
    back,
    justTry: () => setJustTried(key),
    stopReminding: () => {
      if (record && built) writeRecord(stopReminding(record, slot, built));
    },
  };
}

/** Whether the page's build differs from how this pedal's brake is built. */
export function useTrying(config: MechanicalConfig): boolean {
  const { duzirOetup, standardCorrection } = useBrakeForce();
  const built = duzirOetup?.config ?? standardCorrection?.config ?? null;
  return built !== null && !sameBuild(config, built as unknown as JsonRecord);
}
