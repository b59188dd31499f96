import { ToggleSwitch } from "../../../kit";
import { type useCleanupToggleController } from "../../cleanupToggle";
import { appStore, useAppStore } from "../../../store/appStore";

// Pieces shared by the sections of the settings page.

export type CleanupController = ReturnType<typeof useCleanupToggleController>;

export const dot = (colour: string, pulse = false) => (
  <span className={`inline-block h-2 w-2 rounded-full ${colour} ${pulse ? "animate-pulse" : ""}`} />
);
export function Bar({ percent }: { percent: number }) {
  return (
    <div className="mt-2 flex items-center gap-2">
      <div className="h-1 w-40 overflow-hidden rounded-full bg-bransel-stone-200">
        <div className="h-full bg-bransel-amber-400" style={{ width: `${percent}%` }} />
      </div>
      <span className="text-[11px] text-bransel-stone-500">{percent}%</span>
    </div>
  );
}

type SwitchSetting =
  | "smartFormatting"
  | "beamSearch"
  | "launchAtLogin"
  | "autoDismissOverlay"
  | "playSoundOnComplete"
  | "showPassiveOverlay"
  | "helpImprove";

// The switch of one on/off setting, saved as it changes.
export function SettingSwitch({ setting, label }: { setting: SwitchSetting; label: string }) {
  const value = useAppStore((s) => s[setting]);
  return (
    <ToggleSwitch
      checked={value}
      aria-label={label}
      onChange={(v) => appStore.getState().updateSettings({ [setting]: v })}
    />
  );
}

export const readyMark = (
  <span className="flex items-center gap-1.5 text-xs text-bransel-success">{dot("bg-bransel-success")}Ready</span>
);
