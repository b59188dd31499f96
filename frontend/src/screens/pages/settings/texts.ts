// Pure texts of the settings page.
import { remoteControlLine, type PermissionKind } from "../../platform";

export const retentionOptions = [
  { value: 0, label: "Forever" },
  { value: 7, label: "7 days" },
  { value: 30, label: "30 days" },
  { value: 90, label: "90 days" },
];

export type MicTestPhase = "idle" | "recording" | "playing";

export function micTestLabel(phase: MicTestPhase, countdown: number): string {
  if (phase === "recording") return `Recording... (${countdown}s)`;
  return phase === "playing" ? "Playing back..." : "Test mic";
}

export const levelWidth = (level: number) => Math.min(100, 100 * level);

export function hotkeyDescription(status: string): string {
  if (status === "failed") return "Hotkey unavailable — try a different shortcut";
  if (status === "retrying") return "Setting up hotkey...";
  return "Hold to talk, release to transcribe";
}

/** The hotkey section's banner while the permission is missing, and what its button does. */
export interface PermissionBanner {
  title: string;
  text: string;
  action: { label: string; does: "openSystemSettings" | "askConsent" } | null;
}

export function permissionBanner(kind: PermissionKind): PermissionBanner {
  if (kind === "mac")
    return {
      title: "Accessibility permission required",
      text: "Bransel Flow needs Accessibility access to detect your hotkey.",
      action: { label: "Open System Settings", does: "openSystemSettings" },
    };
  if (kind === "remoteControl")
    return {
      title: "Remote control permission required",
      text: remoteControlLine,
      action: { label: "Ask again", does: "askConsent" },
    };
  return {
    title: "Accessibility permission required",
    text:
      "Bransel Flow needs an X11 session whose X server offers the XInput2 and XTest extensions " +
      "to detect your hotkey. Sign in to such a session and the hotkey starts by itself.",
    action: null,
  };
}

export function sessionLines(
  email: string | null,
  expiresAt: string | null,
  dateTime = (t: string) => new Date(t).toLocaleString(),
) {
  return {
    account: email ?? "Signed in",
    expiry: expiresAt ? `Session expires ${dateTime(expiresAt)}` : "Session active on this device",
  };
}

export const downloadFailedText = "Download failed. Check your internet connection and try again.";
/** Names the engine log when the status gave its path. */
export const gujaratiFailedText = (logPath?: string) =>
  `Gujarati runtime setup failed. Check the local runtime log${logPath ? ` (${logPath})` : ""} and try again.`;
