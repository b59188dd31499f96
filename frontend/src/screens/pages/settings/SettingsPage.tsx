import { cardSurface, cx } from "../../../kit";
import { useCleanupToggleController } from "../../cleanupToggle";
import { AccessSection } from "./AccessSection";
import { AiSection } from "./AiSection";
import { AudioSection } from "./AudioSection";
import { BehaviorSection } from "./BehaviorSection";
import { HotkeySection } from "./HotkeySection";
import { ModelsSection } from "./ModelsSection";
import { PrivacySection } from "./PrivacySection";

export function SettingsPage() {
  const cleanup = useCleanupToggleController();
  return (
    <div className="flex flex-col gap-6 pb-10" data-testid="settings-page">
      <div className={cx("relative overflow-hidden rounded-[30px] p-6", cardSurface)}>
        <div className="pointer-events-none absolute -right-16 -top-16 h-56 w-56 rounded-full bg-glow-header" />
        <span className="bransel-chip">
          <span className="h-1.5 w-1.5 rounded-full bg-bransel-yellow" />
          System controls
        </span>
        <h1 className="mt-3 font-display text-[32px] font-black text-ink">Settings</h1>
        <p className="text-sm text-ink-subtle">Hotkey, audio, models, and app behavior.</p>
      </div>
      <AccessSection />
      <HotkeySection />
      <AudioSection />
      <AiSection cleanup={cleanup} />
      <BehaviorSection />
      <ModelsSection cleanup={cleanup} />
      <PrivacySection />
    </div>
  );
}
