// Pure texts of the settings page.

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
