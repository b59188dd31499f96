import { useEffect, useState } from "react";
import { openExternal } from "../bridge";
import { createCommandClient } from "../commands/client";
import { isMacPlatform } from "../kit/desktop";

const accessibilityPane = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

/** Asks for the accessibility permission, then opens the system's accessibility pane; failures are ignored. */
export function openAccessibilitySettings(): Promise<void> {
  return createCommandClient()
    .requestAccessibilityPermission()
    .catch(() => {})
    .then(() => openExternal(accessibilityPane))
    .then(
      () => {},
      () => {},
    );
}

/**
 * What the program's permission is: macOS's accessibility access, the desktop's consent to remote
 * control that the program asks itself (GNOME), or nothing to ask.
 */
export type PermissionKind = "mac" | "remoteControl" | "none";

/** The program's answer of `get_accessibility_kind`; "none" for any other answer or a failure. */
export function permissionKindOf(answer: unknown): PermissionKind {
  return answer === "remoteControl" ? "remoteControl" : "none";
}

/** "mac" on macOS; elsewhere the program's answer, "none" until it came. */
export function usePermissionKind(): PermissionKind {
  const mac = isMacPlatform();
  const [kind, setKind] = useState<PermissionKind>(mac ? "mac" : "none");
  useEffect(() => {
    if (mac) return;
    let live = true;
    createCommandClient()
      .getAccessibilityKind()
      .then(
        (answer) => live && setKind(permissionKindOf(answer)),
        () => {},
      );
    return () => {
      live = false;
    };
  }, [mac]);
  return kind;
}

/** What the consent is for and what GNOME shows when the program asks it. */
export const remoteControlLine =
  "Needed to paste your text and put the clipboard back. " +
  'GNOME asks once: switch on "Allow Remote Interaction", then "Share".';

/** Asks the desktop for its consent to remote control (its dialog); settles once the user answered. */
export function askRemoteControl(): Promise<void> {
  return createCommandClient()
    .requestAccessibilityPermission()
    .then(
      () => {},
      () => {},
    );
}
