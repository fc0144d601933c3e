export * from "@/features/wizard/wizard-logic";
