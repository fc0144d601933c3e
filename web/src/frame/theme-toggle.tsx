import { MoonIcon, SunIcon } from "lucide-react";
import { Button } from "@/components/ui/button";
import { systemPrefersDark, toggledTheme } from "@/features/theme";
import { useTheme } from "@/features/theme";

export function ThemeToggle({ className }: { className?: string }) {
  const { theme, setTheme, look } = useTheme();
  return (
    <Button
      variant="outline"
      size="sm"
      className={className}
      aria-label="Toggle theme"
      data-look={look}
      onClick={() => setTheme(toggledTheme(theme, systemPrefersDark()))}
    >
      {look === "dark" ? <MoonIcon /> : <SunIcon />}
      <span>{look === "dark" ? "Dark Mode" : "Light Mode"}</span>
    </Button>
  );
}
