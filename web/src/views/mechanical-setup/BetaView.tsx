// The Mechanical Setup page is loaded on its first visit, with its own style sheet.
import "./beta-view.css";
import { ViewPlaceholder } from "@/components/view-placeholder";

export default function BetaView() {
  return (
    <div className="mechanical-setup">
      <ViewPlaceholder title="Mechanical Setup" testId="mechanical-setup-view" />
    </div>
  );
}
