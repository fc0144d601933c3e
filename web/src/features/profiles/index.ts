export * from "@/features/profiles/profile-file";
export * from "@/features/profiles/profile-dialogs";
