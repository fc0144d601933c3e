export * from "@/features/shares/share-rules";
export * from "@/features/shares/share-api";
