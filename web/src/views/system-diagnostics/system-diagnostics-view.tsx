import { useEffect, useState } from "react";
import { LogsViewer } from "@/features/diagnostics";
import { FirmwareFlashFlow } from "@/features/firmware";
import { UsageStatisticsCard } from "@/features/stats";
import { UsbAccessCard } from "@/features/usb-access";
import { useLayoutContext } from "@/frame/layout-context";
import { loadPlatformInfo, type PlatformOs } from "@/lib/platform";
import { BetaReleasesCard, DeviceIdentityCard } from "@/views/system-diagnostics/identity-cards";
import { PedalResponseCard, ReadingReferenceCard } from "@/views/system-diagnostics/pedal-response-cards";
import { SoftwareInfoCard } from "@/views/system-diagnostics/software-info-card";
import { UsbDriversCard } from "@/views/system-diagnostics/usb-drivers-card";

/** "System & Diagnostics": everything about the installation rather than the pedal's settings. */
export function SystemDiagnosticsView() {
  const { showDebug } = useLayoutContext();
  const [showLogs, setShowLogs] = useState(false);
  const [os, setOs] = useState<PlatformOs | null>(null);

  useEffect(() => {
    let live = true;
    void loadPlatformInfo().then((info) => live && setOs(info.os));
    return () => {
      live = false;
    };
  }, []);

  return (
    <section data-testid="system-diagnostics-view" data-show-debug={showDebug} className="flex flex-col gap-6">
      <header className="flex flex-col gap-1">
        <h2 className="font-russo text-2xl">System &amp; Diagnostics</h2>
        <p className="text-sm text-muted-foreground">Manage hardware firmware, system drivers, and view device identity.</p>
      </header>
      <div className="grid items-start gap-6 xl:grid-cols-2">
        <SoftwareInfoCard onShowLogs={() => setShowLogs(true)} />
        <div className="flex flex-col gap-6">
          <DeviceIdentityCard showDebug={showDebug} />
          <UsageStatisticsCard />
          <BetaReleasesCard />
        </div>
      </div>
      <PedalResponseCard />
      <ReadingReferenceCard showDebug={showDebug} />
      <h3 className="font-russo text-xl">Hardware Tools</h3>
      <div className="grid items-start gap-6 lg:grid-cols-2">
        <FirmwareFlashFlow advancedDebug={showDebug} />
        {os === "linux" ? <UsbAccessCard /> : os !== null && <UsbDriversCard os={os} showDebug={showDebug} />}
      </div>
      {showLogs && <LogsViewer onClose={() => setShowLogs(false)} />}
    </section>
  );
}
