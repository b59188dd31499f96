import { settingKeys as contractSettingKeys, type AnswerCode } from "../bridge/contract.generated";
import type { Settings } from "./types";

export const defaultSettings: Readonly<Settings> = Object.freeze({
  hotkey: "MetaLeft+ShiftLeft+Space",
  launchAtLogin: true,
  playSoundOnComplete: false,
  autoDismissOverlay: true,
  smartFormatting: true,
  inputDevice: "default",
  model: "parakeet-tdt-0.6b",
  language: "english",
  onboardingComplete: false,
  aiCleanup: true,
  overlayPosition: "bottom",
  showPassiveOverlay: true,
  toneMode: "message",
  historyRetentionDays: 0,
  helpImprove: false,
  beamSearch: false,
  pasteWithCtrlShiftV: false,
});

export const settingKeys: readonly (keyof Settings)[] = contractSettingKeys;

/** The native history keeps the newest 1000 entries after each dictation; the store keeps the same. */
export const historyLimit = 1000;

export const toneModes = [
  { id: "message", label: "Message", description: "Natural conversational tone" },
  { id: "email", label: "Email", description: "Professional email formatting" },
  {
    id: "prescription",
    label: "Prescription",
    description: "Structured prescription draft formatting for dictated medication orders",
  },
] as const;

export const speechModels = [{ id: "parakeet-tdt-0.6b", name: "Parakeet TDT — NVIDIA", size: "465 MB" }] as const;

export const languageOptions = [
  {
    id: "english",
    label: "English · Parakeet",
    description: "Current production path using the local Parakeet speech model.",
  },
  {
    id: "gujarati",
    label: "ગુજરાતી · IndicConformer Experimental",
    description: "Experimental Gujarati ASR routed through a local AI4Bharat IndicConformer runtime.",
  },
] as const;

export const cleanupModelCard = {
  name: "Qwen 2.5 — Alibaba",
  displayName: "Smart Cleanup",
  friendlySize: "About 2 GB",
  attribution: "Powered by Qwen 2.5 — Alibaba",
} as const;

/** One of the program's answer codes: a code the contract no longer has fails the type check. */
type Code<T extends AnswerCode> = T;

// The program's codes that the overlay names, and "unknown" for any other failure.
export type ErrorMarker =
  | Code<
      | "mic_not_found"
      | "mic_permission"
      | "model_not_loaded"
      | "transcription_failed"
      | "injection_failed"
      | "paste_unsupported"
      | "accessibility_denied"
      | "auth_required"
      | "session_expired"
    >
  | "unknown";

export interface ErrorEntry {
  title: string;
  action?: "os_settings";
}

export const errorCatalogue: Readonly<Record<ErrorMarker, ErrorEntry>> = {
  mic_not_found: { title: "No microphone detected" },
  mic_permission: { title: "Couldn't access microphone", action: "os_settings" },
  model_not_loaded: { title: "Speech model not ready" },
  transcription_failed: { title: "Couldn't process audio" },
  injection_failed: { title: "Couldn't paste text" },
  paste_unsupported: { title: "Pasting into this app needs GNOME 45+" },
  accessibility_denied: { title: "Paste not allowed: see Settings" },
  auth_required: { title: "Sign in required" },
  session_expired: { title: "Session expired" },
  unknown: { title: "Something went wrong" },
};

export const startErrorMapping: readonly ErrorMarker[] = [
  "auth_required",
  "session_expired",
  "model_not_loaded",
  "mic_not_found",
  "mic_permission",
];

export const stopErrorMapping: readonly ErrorMarker[] = [
  "auth_required",
  "session_expired",
  "transcription_failed",
  "injection_failed",
  "paste_unsupported",
  "accessibility_denied",
];

/** The first marker of the mapping found in the failure's text, else "unknown". */
export function markerFor(failure: unknown, mapping: readonly ErrorMarker[]): ErrorMarker {
  const text = String(failure);
  return mapping.find((marker) => text.includes(marker)) ?? "unknown";
}

/** The catalogue entry for a stored marker; the "unknown" entry when there is none. */
export function errorEntryFor(marker: string | null): ErrorEntry {
  return marker !== null && Object.hasOwn(errorCatalogue, marker)
    ? errorCatalogue[marker as ErrorMarker]
    : errorCatalogue.unknown;
}

/** The native side's sentence for a cleanup engine it cannot install (nothing to download, nothing on PATH). */
export const cleanupEngineMissingPrefix = "Smart Cleanup needs the llama-server program";

export const networkUnreachableText = "The network is unreachable. Check that this computer is online, then try again.";

// What a download says when no server could be reached at all.
const networkFailureMarkers = [
  "Could not resolve host",
  "Couldn't resolve host",
  "Resolving timed out",
  "Failed to connect to",
  "Couldn't connect to server",
  "Connection timed out",
  "Network is unreachable",
];

export function isNetworkFailure(error: unknown): boolean {
  const text = String(error);
  return networkFailureMarkers.some((marker) => text.includes(marker));
}

/** What to show for a failed download: that the network is unreachable, or `fallback`. */
export function downloadErrorText(error: unknown, fallback: string): string {
  return isNetworkFailure(error) ? networkUnreachableText : fallback;
}

/**
 * What to show for a failed `download_llm`: the sentence naming what to install as it came, else as
 * downloadErrorText.
 */
export function llmDownloadErrorText(error: unknown, fallback: string): string {
  if (typeof error === "string" && error.startsWith(cleanupEngineMissingPrefix)) return error;
  return downloadErrorText(error, fallback);
}
