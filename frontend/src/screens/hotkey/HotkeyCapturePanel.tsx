import { Button, cx, darkButton, KeyChips, textLink } from "../../kit";
import type { HotkeyRoute } from "../../store/types";
import type { HotkeyCaptureControls } from "./capture";
import { routeCaptureHint } from "./route";

// The two screens word the empty box and the modifier warning each in their own way; every other
// line of the capture reads the same on both.
const looks = {
  onboarding: {
    placeholder: "Press keys one at a time...",
    modifierWarning: "Using a modifier key alone may conflict with keyboard shortcuts in other apps.",
    box: "mt-6 h-28 bg-white ring-4 ring-bransel-amber-400/10",
    messages: "mt-3 min-h-[20px] text-sm",
    link: "text-sm text-bransel-stone-500 underline underline-offset-2 hover:text-bransel-stone-700",
  },
  settings: {
    placeholder: "Press any key or combo...",
    modifierWarning: "Using a modifier key alone may conflict with other shortcuts.",
    box: "mt-3 h-24",
    messages: "text-xs",
    link: textLink,
  },
};

export type CaptureLook = keyof typeof looks;

const confirmText = "Set hotkey";

/**
 * A running hotkey capture: the keys so far, the system-capture fallback, the warnings, and the
 * buttons that confirm (saving the hotkey) or cancel it; laid out for onboarding or the settings page.
 * Where the desktop owns the keys (`route`), the program cannot capture a key for the page: the panel
 * says how the combination is set there instead of offering the system capture.
 */
export function HotkeyCapturePanel({
  capture,
  look,
  route = null,
}: {
  capture: HotkeyCaptureControls;
  look: CaptureLook;
  route?: HotkeyRoute | null;
}) {
  const l = looks[look];
  const box = (
    <div
      data-testid="capture-box"
      className={cx(
        "flex items-center justify-center rounded-xl border-2 border-dashed border-bransel-amber-400",
        l.box,
      )}
    >
      {capture.previewLabels.length > 0 ? (
        <KeyChips labels={capture.previewLabels} />
      ) : (
        <span className="animate-pulse text-sm text-bransel-stone-400">{l.placeholder}</span>
      )}
    </div>
  );
  const messages = (
    <div className={cx("space-y-1", l.messages)}>
      {route && <p className="text-bransel-stone-500">{routeCaptureHint(route)}</p>}
      {capture.refusedKey && (
        <p className="text-bransel-amber-600">
          {route
            ? `${capture.refusedKey} can't be used from this window.`
            : `${capture.refusedKey} can't be used from this window. Capture it via system instead.`}
        </p>
      )}
      {!route && capture.showSystemHint && !capture.systemCapturing && (
        <button type="button" className={l.link} onClick={capture.startSystemCapture}>
          Key not detected? Capture via system
        </button>
      )}
      {capture.systemCapturing && (
        <p className="animate-pulse text-bransel-stone-500">Press any key on your keyboard...</p>
      )}
      {capture.isModifierOnly && <p className="text-bransel-amber-600">{l.modifierWarning}</p>}
    </div>
  );
  const cancel = (
    <button type="button" className={l.link} onClick={capture.cancelCapture}>
      Cancel
    </button>
  );
  if (look === "onboarding")
    return (
      <>
        {box}
        {messages}
        <div className="mt-6 flex items-center gap-4">
          {capture.canConfirm && (
            <Button size="onboarding" onClick={capture.confirmAndSave}>
              {confirmText}
            </Button>
          )}
          {cancel}
        </div>
      </>
    );
  return (
    <div className="px-5 py-4">
      <div className="flex items-start justify-between">
        <div>
          <p className="text-[13px] font-medium text-ink-body">Recording shortcut</p>
          <p className="text-[11px] text-bransel-stone-500">Press keys one at a time — they'll stick</p>
        </div>
        {cancel}
      </div>
      {box}
      <div className="mt-2 flex items-start justify-between gap-3">
        {messages}
        {capture.canConfirm && (
          <button type="button" className={darkButton} onClick={capture.confirmAndSave}>
            {confirmText}
          </button>
        )}
      </div>
    </div>
  );
}
