export * from "@/features/shares/share-rules";
export * from "@/features/shares/share-api";
export * from "@/features/shares/share-dialogs";
