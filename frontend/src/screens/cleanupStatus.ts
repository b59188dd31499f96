import type { LlmStatus } from "../store/types";

/** Where Smart Cleanup stands, as every screen that shows it names it. */
export type CleanupState =
  "off" | "checking" | "engine-missing" | "model-needed" | "starting" | "active" | "failed" | "stopped";

export interface CleanupInputs {
  aiCleanup: boolean;
  llmReady: boolean;
  /** The native status; none until it has been read. */
  llmStatus: LlmStatus | null;
  /** A start sent from this page is under way. */
  cleanupStarting?: boolean;
}

/** The one derivation of the Smart Cleanup state, from the setting and the native status. */
export function cleanupState(s: CleanupInputs): CleanupState {
  if (!s.aiCleanup) return "off";
  if (s.llmReady) return "active";
  if (s.cleanupStarting || s.llmStatus?.serverStarting) return "starting";
  if (!s.llmStatus) return "checking";
  if (!s.llmStatus.binaryDownloaded) return "engine-missing";
  if (!s.llmStatus.modelDownloaded) return "model-needed";
  if (s.llmStatus.startError) return "failed";
  return "stopped";
}

/** What the screens show beside a failed state: the native text of the failed start or of the server's exit. */
export function cleanupFailure(s: CleanupInputs): string | null {
  return cleanupState(s) === "failed" ? (s.llmStatus?.startError ?? null) : null;
}

/** Both files of the language model are on disk. */
export const llmFilesPresent = (status: LlmStatus | null) =>
  status !== null && status.binaryDownloaded && status.modelDownloaded;

/** The word of the sidebar's and the Workspace's "Cleanup" rows, and the mark beside the switch in Settings. */
export const cleanupWords: Record<CleanupState, string> = {
  off: "Off",
  checking: "Checking",
  "engine-missing": "Engine not installed",
  "model-needed": "Model needed",
  starting: "Starting",
  active: "Active",
  failed: "Failed",
  stopped: "Stopped",
};

/** The line under the Workspace's Smart Cleanup switch. */
export const cleanupLines: Record<CleanupState, string> = {
  off: "Raw transcript only",
  checking: "Checking the local cleanup engine",
  "engine-missing": "Engine not installed: raw transcript only",
  "model-needed": "Model needed: raw transcript only",
  starting: "Starting local cleanup engine",
  active: "Grammar cleanup and filler removal",
  failed: "Engine failed: raw transcript only",
  stopped: "Engine stopped: raw transcript only",
};

/** How a state's word is coloured: good, waiting, missing (something to do) or quiet. */
export type CleanupTone = "good" | "waiting" | "missing" | "quiet";

export const cleanupTones: Record<CleanupState, CleanupTone> = {
  off: "quiet",
  checking: "quiet",
  "engine-missing": "missing",
  "model-needed": "missing",
  starting: "waiting",
  active: "good",
  failed: "missing",
  stopped: "quiet",
};
