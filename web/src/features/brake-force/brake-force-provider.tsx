/**
 * Picks the best way from brake readings to foot force for the connected pedal: the pedal's own
 * foot-force table when foot force mode is on, else this pedal's remembered brake setup, else
 * HVN's standard brake setup as the configurator server describes it.
 */
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import {
  BRAKE_SETUP_BY_PEDAL_KEY,
  brakeSetupOf,
  correctionConversion,
  COUNTS_PER_KG,
  normalizeUid,
  readBrakeSetups,
  readStandardCorrection,
  STANDARD_BRAKE_CORRECTION_KEY,
  tableConversion,
  writeJson,
  type BrakeConversion,
  type BrakeCorrection,
  type BrakeMechanicalConfig,
  type BrakeSetupEntry,
} from "@/features/brake";
import { useConfiguratorAvailability } from "@/features/configurator";
import { useTelemetry } from "@/features/telemetry";
import { pageStorage, type KeyStore } from "@/lib/key-store";

export interface BrakeForceValue {
  conversion: BrakeConversion | null;
  /** The mechanical setup the conversion was made for. */
  setupConfig: BrakeMechanicalConfig | null;
  /** The remembered setup of this pedal. */
  duzirOetup: BrakeSetupEntry | null;
  standardCorrection: BrakeCorrection | null;
  rememberSetup: (config: BrakeMechanicalConfig, correction: BrakeCorrection, taredAtRest: boolean) => void;
}

const BrakeForceContext = createContext<BrakeForceValue | null>(null);

export function useBrakeForce(): BrakeForceValue {
  const context = useContext(BrakeForceContext);
  if (!context) throw new Error("useBrakeForce must be used within a BrakeForceProvider");
  return context;
}

export function BrakeForceProvider({ children, storage = pageStorage }: { children: ReactNode; storage?: KeyStore }) {
  const { brakeLinearizationActive, brakeLinearization, brakeZeroRaw, pedalUid } = useTelemetry();
  const { availability } = useConfiguratorAvailability();

  // A setup remembered in this session wins over storage, which may have refused it.
  const [remembered, setRemembered] = useState<{ uid: string; entry: BrakeSetupEntry } | null>(null);
  const stored = useMemo(
    () => (pedalUid ? (brakeSetupOf(storage, pedalUid) as BrakeSetupEntry | null) : null),
    [pedalUid, storage],
  );
  const duzirOetup = remembered && pedalUid && remembered.uid === normalizeUid(pedalUid) ? remembered.entry : stored;

  const [standardCorrection, setStandardCorrection] = useState<BrakeCorrection | null>(
    () => readStandardCorrection(storage) as BrakeCorrection | null,
  );

  // One request per availability answer, however its correction's model version turns out.
  const askedFor = useRef<unknown>(null);
  useEffect(() => {
    if (availability.state !== "available") return;
    if (standardCorrection && standardCorrection.modelVersion === availability.meta.modelVersion) return;
    if (askedFor.current === availability) return;
    askedFor.current = availability;
    let current = true;
    let settled = false;
    availability.backend.correction({ config: availability.meta.duziro.brake.defaults }).then(
      (correction) => {
        settled = true;
        if (!current) return;
        writeJson(storage, STANDARD_BRAKE_CORRECTION_KEY, correction);
        setStandardCorrection(correction);
      },
      (error: unknown) => {
        settled = true;
        console.warn("[BrakeForce] No correction for the standard brake setup:", error);
      },
    );
    return () => {
      current = false;
      if (!settled) askedFor.current = null;
    };
  }, [availability, standardCorrection, storage]);

  const rememberSetup = useCallback(
    (config: BrakeMechanicalConfig, correction: BrakeCorrection, taredAtRest: boolean) => {
      if (!pedalUid) return;
      const uid = normalizeUid(pedalUid);
      const entry: BrakeSetupEntry = { config, correction, taredAtRest, savedAt: new Date().toISOString() };
      writeJson(storage, BRAKE_SETUP_BY_PEDAL_KEY, { ...readBrakeSetups(storage), [uid]: entry });
      setRemembered({ uid, entry });
    },
    [pedalUid, storage],
  );

  const value = useMemo<BrakeForceValue>(() => {
    let conversion: BrakeConversion | null = null;
    let setupConfig: BrakeMechanicalConfig | null = null;
    if (brakeLinearizationActive && brakeLinearization) {
      conversion = tableConversion(brakeLinearization, brakeZeroRaw);
    } else if (duzirOetup) {
      conversion = correctionConversion(
        duzirOetup.correction,
        brakeZeroRaw,
        COUNTS_PER_KG,
        duzirOetup.taredAtRest,
        "duzirOetup",
      );
      setupConfig = duzirOetup.config;
    } else if (standardCorrection) {
      conversion = correctionConversion(standardCorrection, brakeZeroRaw, COUNTS_PER_KG, false, "standardSetup");
      setupConfig = standardCorrection.config;
    }
    return { conversion, setupConfig, duzirOetup, standardCorrection, rememberSetup };
  }, [brakeLinearizationActive, brakeLinearization, brakeZeroRaw, duzirOetup, standardCorrection, rememberSetup]);

  return <BrakeForceContext.Provider value={value}>{children}</BrakeForceContext.Provider>;
}
