import type { CommandClient } from "../../commands/client";
import type { AppStore } from "../../store/appStore";
import { downloadErrorText, llmDownloadErrorText } from "../../store/constants";

export type SetupPhase = "checking" | "stt" | "stt-done" | "llm" | "llm-starting" | "complete" | "error";

export interface SetupView {
  phase: SetupPhase;
  progress: number;
  error: string | null;
  stage: string;
  /** The Smart Cleanup download failed; the step offers basic transcription. */
  cleanupFailed: boolean;
  /** Why, when the native side says what to install; null otherwise. */
  cleanupError: string | null;
}

export const initialSetupView: SetupView = {
  phase: "checking",
  progress: 0,
  error: null,
  stage: "Checking Gujarati runtime...",
  cleanupFailed: false,
  cleanupError: null,
};

export const llmStartTimeoutMs = 30_000;

/** Rounded to the nearest whole number, halves upward. */
export const roundPercent = (value: number) => Math.floor(value + 0.5);
export const speechProgress = (p: number) => roundPercent(0.18 * p);
export const cleanupProgress = (p: number) => roundPercent(18 + 0.82 * p);

/** 7 s reads "0:07", 750 s "12:30". */
export function formatElapsed(seconds: number): string {
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")} elapsed`;
}

/** Whether the step counts elapsed time in this phase. */
export const phaseTimed = (phase: SetupPhase) => phase === "stt" || phase === "llm" || phase === "llm-starting";

/** Entering "stt" or "llm" from another phase restarts the counter. */
export const phaseRestartsClock = (phase: SetupPhase, previous: SetupPhase | null) =>
  (phase === "stt" || phase === "llm") && phase !== previous;

export interface ModelSetupDeps {
  client: Pick<
    CommandClient,
    | "getLlmStatus"
    | "getIndicDevStatus"
    | "prepareIndicDevRuntime"
    | "downloadModel"
    | "getModelStatus"
    | "downloadLlm"
    | "startLlm"
    | "stopLlm"
  >;
  store: AppStore;
  update: (patch: Partial<SetupView>) => void;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
}

const gujaratiFailed = {
  engine: "Gujarati runtime setup failed. Open Settings and prepare the runtime again.",
  error: "Gujarati runtime setup failed. Open Settings and prepare the Gujarati runtime again.",
};
const englishFailed = "Download failed. Please check your internet connection.";

async function startCleanupServer(deps: ModelSetupDeps): Promise<void> {
  let timer: unknown = null;
  let late = false;
  const timeout = new Promise<never>((_, reject) => {
    timer = deps.setTimer(() => reject(new Error("LLM start timed out")), llmStartTimeoutMs);
  });
  const start = deps.client.startLlm();
  // A start that answers after the time-out is stopped too, so no unrecorded server stays up.
  start.then(
    () => {
      if (late) deps.client.stopLlm().catch(() => {});
    },
    () => {},
  );
  try {
    await Promise.race([start, timeout]);
    deps.store.getState().setLlmReady(true);
  } catch {
    late = true;
    await deps.client.stopLlm().catch(() => {});
  } finally {
    deps.clearTimer(timer);
  }
}

async function downloadCleanup(deps: ModelSetupDeps): Promise<void> {
  deps.update({ phase: "llm" });
  try {
    await deps.client.downloadLlm((p) => deps.update({ progress: cleanupProgress(p) }));
  } catch (error) {
    console.error("Failed to download Smart Cleanup:", error);
    const reason = llmDownloadErrorText(error, "");
    deps.update({ phase: "stt-done", cleanupFailed: true, cleanupError: reason === "" ? null : reason });
    return;
  }
  deps.update({ phase: "llm-starting", progress: 100 });
  deps.store.getState().updateSettings({ aiCleanup: true });
  await startCleanupServer(deps);
  deps.update({ phase: "complete" });
}

async function gujaratiPath(deps: ModelSetupDeps, cleanupPresent: boolean): Promise<void> {
  const s = () => deps.store.getState();
  const status = await deps.client.getIndicDevStatus();
  s().setIndicStatus(status.ready, status.engineStatus, status.engineMessage);
  const warm = status.ready && status.serverRunning;
  if (warm && cleanupPresent) return deps.update({ progress: 100, phase: "complete" });
  if (!warm) {
    deps.update({
      phase: "stt",
      stage: status.ready ? "Starting Gujarati engine..." : "Preparing Gujarati runtime...",
      progress: status.ready ? 10 : 0,
    });
    await deps.client.prepareIndicDevRuntime(
      (p) => deps.update({ progress: speechProgress(p) }),
      (text) => deps.update({ stage: text }),
    );
    s().setIndicStatus(true, "ready", "Gujarati engine is warm.");
  }
  deps.update({ progress: 18, phase: "stt-done" });
  if (cleanupPresent) return deps.update({ phase: "complete", progress: 100 });
  await downloadCleanup(deps);
}

async function englishPath(deps: ModelSetupDeps, model: string): Promise<void> {
  const s = () => deps.store.getState();
  // Files placed by hand since the store last looked count as a download.
  if (!s().modelDownloaded[model] && (await deps.client.getModelStatus(model)).downloaded)
    s().markModelDownloaded(model);
  if (!s().modelDownloaded[model]) {
    deps.update({ phase: "stt", progress: 0 });
    await deps.client.downloadModel(model, (p) => deps.update({ progress: speechProgress(p) }));
    s().markModelDownloaded(model);
  }
  deps.update({ progress: 18, phase: "stt-done" });
  await downloadCleanup(deps);
}

/** The model setup of onboarding, run when its step is shown and again on Retry: what is in place is skipped. */
export async function runModelSetup(deps: ModelSetupDeps): Promise<void> {
  const { language, model, modelDownloaded } = deps.store.getState();
  const english = language === "english";
  try {
    const llm = await deps.client.getLlmStatus();
    const cleanupPresent = llm.binaryDownloaded && llm.modelDownloaded;
    if (english && modelDownloaded[model] && cleanupPresent) return deps.update({ progress: 100, phase: "complete" });
    if (english) await englishPath(deps, model);
    else await gujaratiPath(deps, cleanupPresent);
  } catch (error) {
    console.error("Failed to set up models:", error);
    if (!english) deps.store.getState().setIndicEngineState("error", gujaratiFailed.engine);
    deps.update({ phase: "error", error: english ? downloadErrorText(error, englishFailed) : gujaratiFailed.error });
  }
}

/** The line under the progress bar. */
export function setupStatusText(view: SetupView, english: boolean): string {
  switch (view.phase) {
    case "checking":
      return "Checking models...";
    case "stt":
      return english ? `Downloading speech model... ${view.progress}%` : view.stage;
    case "stt-done":
      if (view.cleanupFailed) return "Smart Cleanup could not be set up";
      return english ? "Basic transcription is ready!" : "Gujarati engine is warm!";
    case "llm":
      return `Downloading Smart Cleanup... ${view.progress}%`;
    case "llm-starting":
      return "Starting Smart Cleanup...";
    default:
      return "";
  }
}
