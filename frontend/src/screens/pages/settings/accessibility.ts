import { useEffect } from "react";
import { createCommandClient, type CommandClient } from "../../../commands/client";

export const accessibilityPollMs = 1500;

/**
 * Asks whether the process may watch the keyboard, at once and every `accessibilityPollMs`, and
 * restarts the hotkey listener on each yes. Failures are ignored. The returned function stops the
 * poll; answers that arrive after it are dropped.
 */
export function pollAccessibility(
  client: Pick<CommandClient, "checkAccessibilityPermission" | "retryHotkeyListener">,
): () => void {
  let live = true;
  const ask = () =>
    client.checkAccessibilityPermission().then(
      (ok) => {
        if (live && ok) client.retryHotkeyListener().catch(() => {});
      },
      () => {},
    );
  void ask();
  const timer = setInterval(() => void ask(), accessibilityPollMs);
  return () => {
    live = false;
    clearInterval(timer);
  };
}

/** Polls while the hotkey listener waits for the accessibility permission. */
export function useAccessibilityPoll(status: string) {
  useEffect(
    () => (status === "accessibility_required" ? pollAccessibility(createCommandClient()) : undefined),
    [status],
  );
}
