import { openExternal } from "../bridge";
import { AppLogo } from "../kit/AppLogo";
import { useAppStore } from "../store/appStore";
import { wordsText } from "../kit/text";
import { errorEntryFor } from "../store/constants";
import { waveformHeights } from "./geometry";
import {
  microphonePrivacyPane,
  useAmplitudeFeed,
  useAutoDismiss,
  useOverlayPlacement,
  useRecordingController,
  useWindowVisibility,
} from "./hooks";
import { cx } from "../kit/classes";

const pillEasing = "transition-all duration-300 ease-[cubic-bezier(0.16,1,0.3,1)]";

function passiveLogoTone(hotkeyStatus: string): { tone: string; pulse: boolean } {
  if (hotkeyStatus === "failed") return { tone: "text-danger-signal", pulse: false };
  if (hotkeyStatus === "retrying") return { tone: "text-bransel-amber-400", pulse: true };
  return { tone: "text-bransel-stone-400", pulse: false };
}

export function Waveform() {
  const amplitudes = useAppStore((s) => s.amplitudes);
  return (
    <div className="flex h-4 items-center overflow-hidden" data-testid="waveform">
      <div className="flex h-6 items-center gap-[1.5px]">
        {waveformHeights(amplitudes).map((height, i) => (
          <div
            key={i}
            className="w-[2px] rounded-full bg-bransel-amber-400 transition-[height] duration-[50ms] ease-out"
            style={{ height: `${height}px` }}
          />
        ))}
      </div>
    </div>
  );
}

export function ProgressSpinner() {
  return (
    <div
      className={cx(
        "h-[14px] w-[14px] animate-spin rounded-full border-[1.5px]",
        "border-bransel-amber-200/40 border-t-bransel-amber-500",
      )}
      role="progressbar"
    />
  );
}

export function WordCountLabel() {
  const count = useAppStore((s) => s.wordCount);
  return <span className="font-body text-[11px] font-medium text-bransel-stone-600">{wordsText(count ?? 0)}</span>;
}

export function ErrorLabel() {
  const entry = errorEntryFor(useAppStore((s) => s.errorType));
  const pane = entry.action === "os_settings" ? microphonePrivacyPane() : null;
  const className = "font-body text-[11px] font-medium text-bransel-error";
  if (!pane) return <span className={className}>{entry.title}</span>;
  return (
    <span
      className={`${className} pointer-events-auto cursor-pointer underline`}
      onClick={() => void openExternal(pane).catch(() => {})}
    >
      {entry.title}
    </span>
  );
}

function ActiveContent({ status }: { status: string }) {
  switch (status) {
    case "listening":
      return <Waveform />;
    case "processing":
    case "polishing":
      return <ProgressSpinner />;
    case "done":
      return <WordCountLabel />;
    case "error":
      return <ErrorLabel />;
    default:
      return null;
  }
}

/** The whole content of the overlay window. */
export function OverlayPill() {
  const status = useAppStore((s) => s.status);
  const showPassive = useAppStore((s) => s.showPassiveOverlay);
  const hotkeyStatus = useAppStore((s) => s.hotkeyStatus);
  const active = status !== "idle";
  const visible = active || showPassive;

  useRecordingController();
  useAmplitudeFeed();
  useOverlayPlacement();
  useWindowVisibility(visible);
  const fading = useAutoDismiss();

  if (!visible) return null;
  const passiveLogo = passiveLogoTone(hotkeyStatus);
  const shape = active ? "h-[44px] gap-3 px-4 shadow-pill-active" : "h-[36px] gap-2 px-[10px] shadow-pill";
  return (
    <div className="no-select flex h-full w-full items-center justify-center" data-status={status}>
      <div
        data-overlay-pill={fading ? "fading" : "shown"}
        className={cx(
          "flex items-center rounded-full border border-bransel-amber-200/30 bg-white/90 backdrop-blur-[24px]",
          pillEasing,
          shape,
          fading ? "scale-95 opacity-0" : "scale-100 opacity-100",
        )}
      >
        {active ? (
          <AppLogo size={24} tone="text-bransel-amber-500" />
        ) : (
          <AppLogo size={18} tone={passiveLogo.tone} className={passiveLogo.pulse ? "animate-pulse" : undefined} />
        )}
        {active && (
          <div className="flex animate-fade-in items-center">
            <ActiveContent status={status} />
          </div>
        )}
      </div>
    </div>
  );
}
