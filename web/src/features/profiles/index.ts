export * from "@/features/profiles/profile-file";
