import { Button, cx, KeyChips } from "../../kit";
import { useAppStore } from "../../store/appStore";
import { useHotkeyCapture } from "../hotkey/capture";
import { HotkeyCapturePanel } from "../hotkey/HotkeyCapturePanel";
import { hotkeyLabels } from "../hotkey/keys";
import {
  HotkeyRouteNote,
  pasteKeysDescription,
  PasteKeysSwitch,
  pasteKeysTitle,
  useHotkeyRoute,
} from "../hotkey/route";
import { NotSaved } from "../pages/NotSaved";
import { PasteLimitNote } from "../hotkey/pasteLimit";
import { desktopOf } from "../../kit/desktop";

export function HotkeyStep({ onNext }: { onNext: () => void }) {
  const hotkey = useAppStore((s) => s.hotkey);
  const capture = useHotkeyCapture();
  const route = useHotkeyRoute(hotkey);

  return (
    <div>
      <h2 className="font-display text-2xl font-extrabold text-bransel-stone-900">Set your hotkey</h2>
      <p className="mt-2 text-sm text-bransel-stone-500">
        Choose a shortcut to start and stop dictation. Hold it to talk, release to transcribe.
      </p>
      {capture.capturing ? (
        <HotkeyCapturePanel capture={capture} look="onboarding" route={route} />
      ) : hotkey ? (
        <>
          <div className="mt-6 flex h-28 items-center justify-center rounded-xl border border-card-border bg-white">
            <KeyChips labels={hotkeyLabels(hotkey, desktopOf())} />
          </div>
          {route && <HotkeyRouteNote route={route} className="mt-4" />}
          <PasteLimitNote className="mt-2" />
          {route && !route.namesFocusedWindow && (
            <div className="mt-4 flex items-center justify-between gap-4" data-testid="paste-keys">
              <div>
                <p className="text-sm font-medium text-bransel-stone-900">{pasteKeysTitle}</p>
                <p className="text-[11px] text-bransel-stone-500">{pasteKeysDescription(route)}</p>
                <NotSaved on="pasteWithCtrlShiftV" />
              </div>
              <PasteKeysSwitch />
            </div>
          )}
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
