export { StartScreen } from "@/features/start";
