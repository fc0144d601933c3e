export * from "@/features/theme/theme";
export { ThemeProvider, useTheme } from "@/features/theme/theme-provider";
