import { Button, cx, KeyChips } from "../../kit";
import { useAppStore } from "../../store/appStore";
import { useHotkeyCapture } from "../hotkey/capture";
import { hotkeyLabels } from "../hotkey/keys";
import { desktopOf } from "../platform";

const link = "text-sm text-bransel-stone-500 underline underline-offset-2 hover:text-bransel-stone-700";

export function HotkeyStep({ onNext }: { onNext: () => void }) {
  const hotkey = useAppStore((s) => s.hotkey);
  const capture = useHotkeyCapture();

  return (
    <div>
      <h2 className="font-display text-2xl font-extrabold text-bransel-stone-900">Set your hotkey</h2>
      <p className="mt-2 text-sm text-bransel-stone-500">
        Choose a shortcut to start and stop dictation. Hold it to talk, release to transcribe.
      </p>
      {capture.capturing ? (
        <>
          <div
            data-testid="capture-box"
            className={cx(
              "mt-6 flex h-28 items-center justify-center rounded-xl border-2 border-dashed",
              "border-bransel-amber-400 bg-white ring-4 ring-bransel-amber-400/10",
            )}
          >
            {capture.previewLabels.length > 0 ? (
              <KeyChips labels={capture.previewLabels} />
            ) : (
              <span className="animate-pulse text-sm text-bransel-stone-400">Press keys one at a time...</span>
            )}
          </div>
          <div className="mt-3 min-h-[20px] space-y-1 text-sm">
            {capture.refusedKey && (
              <p className="text-bransel-amber-600">
                {`${capture.refusedKey} can't be used from this window. Capture it via system instead.`}
              </p>
            )}
            {capture.showSystemHint && !capture.systemCapturing && (
              <button type="button" className={link} onClick={capture.startSystemCapture}>
                Key not detected? Capture via system
              </button>
            )}
            {capture.systemCapturing && (
              <p className="animate-pulse text-bransel-stone-500">Press any key on your keyboard...</p>
            )}
            {capture.isModifierOnly && (
              <p className="text-bransel-amber-600">
                Using a modifier key alone may conflict with keyboard shortcuts in other apps.
              </p>
            )}
          </div>
          <div className="mt-6 flex items-center gap-4">
            {capture.canConfirm && (
              <Button size="onboarding" onClick={capture.confirmAndSave}>
                Set hotkey
              </Button>
            )}
            <button type="button" className={link} onClick={capture.cancelCapture}>
              Cancel
            </button>
          </div>
        </>
      ) : hotkey ? (
        <>
          <div className="mt-6 flex h-28 items-center justify-center rounded-xl border border-card-border bg-white">
            <KeyChips labels={hotkeyLabels(hotkey, desktopOf())} />
          </div>
          <div className="mt-6 flex items-center gap-3">
            <Button size="onboarding" variant="secondary" onClick={capture.startCapture}>
              Change shortcut
            </Button>
            <Button size="onboarding" onClick={onNext}>
              Continue
            </Button>
          </div>
        </>
      ) : (
        <>
          <div
            className={cx(
              "mt-6 flex h-28 items-center justify-center rounded-xl border-2 border-dashed",
              "border-bransel-stone-300 text-sm text-bransel-stone-400",
            )}
          >
            No hotkey set
          </div>
          <div className="mt-6">
            <Button size="onboarding" onClick={capture.startCapture}>
              Set hotkey
            </Button>
          </div>
        </>
      )}
    </div>
  );
}
