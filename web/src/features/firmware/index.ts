export * from "@/features/firmware/firmware";
