export * from "@/features/wizard/wizard-logic";
export { CalibrationWizard } from "@/features/wizard/calibration-wizard";
export { useWizardRule } from "@/features/wizard/wizard-rule";
export * from "@/features/wizard/wizard-machine";
