import { cx, darkButton, KeyChip, KeyChips, Row, Section, textLink } from "../../../kit";
import { useAppStore } from "../../../store/appStore";
import { useHotkeyCapture } from "../../hotkey/capture";
import { hotkeyLabels } from "../../hotkey/keys";
import { desktopOf, openAccessibilitySettings } from "../../platform";
import { useAccessibilityPoll } from "./accessibility";
import { dot } from "./parts";
import { hotkeyDescription } from "./texts";

export function HotkeySection() {
  const desktop = desktopOf();
  const mac = desktop === "mac";
  const hotkey = useAppStore((s) => s.hotkey);
  const status = useAppStore((s) => s.hotkeyStatus);
  const capture = useHotkeyCapture();
  useAccessibilityPoll(status);
  const statusDot =
    status === "active"
      ? dot("bg-bransel-success")
      : status === "retrying"
        ? dot("bg-bransel-amber-400", true)
        : status === "failed"
          ? dot("bg-bransel-error")
          : null;
  return (
    <Section title="Hotkey" delay={160}>
      {capture.capturing ? (
        <div className="px-5 py-4">
          <div className="flex items-start justify-between">
            <div>
              <p className="text-[13px] font-medium text-ink-body">Recording shortcut</p>
              <p className="text-[11px] text-bransel-stone-500">Press keys one at a time — they'll stick</p>
            </div>
            <button type="button" className={textLink} onClick={capture.cancelCapture}>
              Cancel
            </button>
          </div>
          <div
            className={cx(
              "mt-3 flex h-24 items-center justify-center rounded-xl",
              "border-2 border-dashed border-bransel-amber-400",
            )}
          >
            {capture.previewLabels.length > 0 ? (
              <KeyChips labels={capture.previewLabels} />
            ) : (
              <span className="animate-pulse text-sm text-bransel-stone-400">Press any key or combo...</span>
            )}
          </div>
          <div className="mt-2 flex items-start justify-between gap-3">
            <div className="space-y-1 text-xs">
              {capture.refusedKey && (
                <p className="text-bransel-amber-600">
                  {`${capture.refusedKey} can't be used from this window. Capture it via system instead.`}
                </p>
              )}
              {capture.showSystemHint && !capture.systemCapturing && (
                <button type="button" className={textLink} onClick={capture.startSystemCapture}>
                  Key not detected? Capture via system
                </button>
              )}
              {capture.systemCapturing && (
                <p className="animate-pulse text-bransel-stone-500">Press any key on your keyboard...</p>
              )}
              {capture.isModifierOnly && (
                <p className="text-bransel-amber-600">Using a modifier key alone may conflict with other shortcuts.</p>
              )}
            </div>
            {capture.canConfirm && (
              <button type="button" className={darkButton} onClick={capture.confirmAndSave}>
                Set hotkey
              </button>
            )}
          </div>
        </div>
      ) : (
        <>
          {status === "accessibility_required" && (
            <div
              className="flex items-center justify-between gap-3 bg-amber-50 px-5 py-4"
              data-testid="accessibility-banner"
            >
              <div>
                <p className="text-[13px] font-semibold text-amber-800">Accessibility permission required</p>
                <p className="text-[11px] text-amber-700">
                  {mac
                    ? "Bransel Flow needs Accessibility access to detect your hotkey."
                    : "Bransel Flow needs an X11 session whose X server offers the XInput2 and XTest extensions " +
                      "to detect your hotkey. Sign in to such a session and the hotkey starts by itself."}
                </p>
              </div>
              {mac && (
                <button type="button" className={darkButton} onClick={() => void openAccessibilitySettings()}>
                  Open System Settings
                </button>
              )}
            </div>
          )}
          <Row title={<>Hotkey {statusDot}</>} description={hotkeyDescription(status)}>
            <div className="flex items-center gap-3">
              <div className="flex gap-1">
                {hotkeyLabels(hotkey, desktop).map((l, i) => (
                  <KeyChip key={i} keyLabel={l} />
                ))}
              </div>
              <button type="button" className={textLink} onClick={capture.startCapture}>
                Change
              </button>
            </div>
          </Row>
        </>
      )}
    </Section>
  );
}
