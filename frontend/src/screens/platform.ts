import { openExternal } from "../bridge";
import { createCommandClient } from "../commands/client";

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
