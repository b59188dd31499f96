import { openExternal } from "../bridge";
import { createCommandClient } from "../commands/client";

/** The page counts as running on macOS when the browser's platform string contains "Mac". */
export function isMacPlatform(platform: string = typeof navigator === "undefined" ? "" : navigator.platform): boolean {
  return platform.includes("Mac");
}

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
