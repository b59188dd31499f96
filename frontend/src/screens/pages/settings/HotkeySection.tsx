import { darkButton, KeyChip, Row, Section, textLink } from "../../../kit";
import { NotSaved } from "../NotSaved";
import { useAppStore } from "../../../store/appStore";
import { useHotkeyCapture } from "../../hotkey/capture";
import { HotkeyCapturePanel } from "../../hotkey/HotkeyCapturePanel";
import { hotkeyLabels } from "../../hotkey/keys";
import {
  HotkeyRouteNote,
  pasteKeysDescription,
  PasteKeysSwitch,
  pasteKeysTitle,
  useHotkeyRoute,
} from "../../hotkey/route";
import { PasteLimitNote } from "../../hotkey/pasteLimit";
import { desktopOf } from "../../../kit/desktop";
import { askRemoteControl, openAccessibilitySettings, usePermissionKind } from "../../platform";
import { useAccessibilityPoll } from "./accessibility";
import { dot } from "./parts";
import { hotkeyDescription, permissionBanner } from "./texts";

export function HotkeySection() {
  const desktop = desktopOf();
  const banner = permissionBanner(usePermissionKind());
  const hotkey = useAppStore((s) => s.hotkey);
  const status = useAppStore((s) => s.hotkeyStatus);
  const capture = useHotkeyCapture();
  const route = useHotkeyRoute(hotkey);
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
        <HotkeyCapturePanel capture={capture} look="settings" route={route} />
      ) : (
        <>
          {status === "accessibility_required" && (
            <div
              className="flex items-center justify-between gap-3 bg-amber-50 px-5 py-4"
              data-testid="accessibility-banner"
            >
              <div>
                <p className="text-[13px] font-semibold text-amber-800">{banner.title}</p>
                <p className="text-[11px] text-amber-700">{banner.text}</p>
              </div>
              {banner.action && (
                <button
                  type="button"
                  className={darkButton}
                  onClick={() =>
                    void (banner.action?.does === "askConsent" ? askRemoteControl() : openAccessibilitySettings())
                  }
                >
                  {banner.action.label}
                </button>
              )}
            </div>
          )}
          <Row title={<>Hotkey {statusDot}</>} description={hotkeyDescription(status)} alert={<NotSaved on="hotkey" />}>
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
          {route && <HotkeyRouteNote route={route} className="px-5 pb-4" />}
          <PasteLimitNote className="px-5 pb-4" />
          {route && !route.namesFocusedWindow && (
            <Row
              title={pasteKeysTitle}
              description={pasteKeysDescription(route)}
              alert={<NotSaved on="pasteWithCtrlShiftV" />}
            >
              <PasteKeysSwitch />
            </Row>
          )}
        </>
      )}
    </Section>
  );
}
