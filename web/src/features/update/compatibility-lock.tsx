import { LockIcon } from "lucide-react";
import { Link } from "react-router";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import type { Compatibility } from "@/features/firmware";
import { SYSTEM_PATH } from "@/lib/paths";

type Incompatible = Exclude<Compatibility, { ok: true }>;

/** Stands in for the configuration views while pedal and application don't work together. */
export function CompatibilityLock({ compatibility }: { compatibility: Incompatible }) {
  const firmware = compatibility.update === "firmware";
  return (
    <Card className="mx-auto max-w-xl" data-testid="compatibility-lock">
      <CardHeader>
        <CardTitle className="flex items-center gap-2">
          <LockIcon className="size-5 text-primary" />
          {firmware ? "Pedal firmware update needed" : "Configurator update needed"}
        </CardTitle>
        <CardDescription>
          {compatibility.update === "firmware"
            ? `Your pedal runs firmware ${compatibility.firmware}. This configurator needs firmware ${compatibility.required} or newer.`
            : `Your pedal's firmware needs configurator ${compatibility.required} or newer. You have ${compatibility.app}.`}
        </CardDescription>
      </CardHeader>
      {firmware && (
        <CardContent className="flex flex-col gap-4">
          <p className="text-sm">Update the pedal on System &amp; Diagnostics. Until then, the configuration pages are closed.</p>
          <Button asChild className="self-start">
            <Link to={SYSTEM_PATH}>Go to System &amp; Diagnostics</Link>
          </Button>
        </CardContent>
      )}
    </Card>
  );
}
