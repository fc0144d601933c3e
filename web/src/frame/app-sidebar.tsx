import { ActivityIcon, CpuIcon, SlidersHorizontalIcon, WandSparklesIcon, WrenchIcon, type LucideIcon } from "lucide-react";
import { useEffect, useState } from "react";
import { Link, useLocation, useNavigate } from "react-router";
import { Button } from "@/components/ui/button";
import {
  Sidebar,
  SidebarContent,
  SidebarFooter,
  SidebarGroup,
  SidebarHeader,
  SidebarMenu,
  SidebarMenuButton,
  SidebarMenuItem,
} from "@/components/ui/sidebar";
import { BETA_PATH, DASHBOARD_PATH, SYSTEM_PATH, TRAVEL_PATH, WIZARD_PATH } from "@/lib/paths";
import { appVersion } from "@/lib/shell";
import { useConfiguratorAvailability } from "@/features/configurator";

export interface SidebarEntry {
  title: string;
  path: string;
  icon: LucideIcon;
}

const CALIBRATION: SidebarEntry = { title: "Calibration & Curves", path: DASHBOARD_PATH, icon: SlidersHorizontalIcon };
const MECHANICAL: SidebarEntry = { title: "Mechanical Setup", path: BETA_PATH, icon: WrenchIcon };
const TRAVEL: SidebarEntry = { title: "Travel Analyzer (Beta)", path: TRAVEL_PATH, icon: ActivityIcon };
const SYSTEM: SidebarEntry = { title: "System & Diagnostics", path: SYSTEM_PATH, icon: CpuIcon };

/** The sidebar's entries, in order; "Mechanical Setup" only while its server answers. */
export function sidebarEntries(configuratorAvailable: boolean): SidebarEntry[] {
  return configuratorAvailable ? [CALIBRATION, MECHANICAL, TRAVEL, SYSTEM] : [CALIBRATION, TRAVEL, SYSTEM];
}

function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let mounted = true;
    appVersion().then(
      (v) => {
        if (mounted) setVersion(v);
      },
      (error: unknown) => console.error("[App] Couldn't read the app version:", error),
    );
    return () => {
      mounted = false;
    };
  }, []);
  return version;
}

export function AppSidebar() {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const { availability } = useConfiguratorAvailability();
  const version = useAppVersion();
  const entries = sidebarEntries(availability.state === "available");

  return (
    <Sidebar aria-label="Main navigation">
      <SidebarHeader className="gap-4 p-4">
        <img src="/hvn.svg" alt="Halvorn Logo" className="h-8 w-auto self-start" />
        <Button className="w-full" onClick={() => void navigate(WIZARD_PATH)}>
          <WandSparklesIcon /> Calibration Wizard
        </Button>
      </SidebarHeader>
      <SidebarContent>
        <SidebarGroup>
          <SidebarMenu data-testid="sidebar-entries">
            {entries.map((entry) => (
              <SidebarMenuItem key={entry.path}>
                <SidebarMenuButton asChild isActive={pathname === entry.path}>
                  <Link to={entry.path}>
                    <entry.icon />
                    <span>{entry.title}</span>
                  </Link>
                </SidebarMenuButton>
              </SidebarMenuItem>
            ))}
          </SidebarMenu>
        </SidebarGroup>
      </SidebarContent>
      <SidebarFooter className="p-4">
        <p data-testid="app-version" className="font-russo text-xs tracking-wider text-muted-foreground uppercase">
          {`HVN Config v${version ?? "..."}`}
        </p>
      </SidebarFooter>
    </Sidebar>
  );
}
