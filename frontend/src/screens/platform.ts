import { openExternal } from "../bridge";
import { createCommandClient } from "../commands/client";

const browserPlatform = () => (typeof navigator === "undefined" ? "" : navigator.platform);

/** The page counts as running on macOS when the browser's platform string contains "Mac". */
export function isMacPlatform(platform: string = browserPlatform()): boolean {
  return platform.includes("Mac");
}

/** The desktop the page runs on, for the texts and key labels that differ between them. */
export type Desktop = "mac" | "linux" | "other";

export function desktopOf(platform: string = browserPlatform()): Desktop {
  if (isMacPlatform(platform)) return "mac";
  return platform.startsWith("Linux") ? "linux" : "other";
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
