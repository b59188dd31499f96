import { useState } from "react";
import { createCommandClient, type CommandClient } from "../../../commands/client";
import { appStore, type AppStore } from "../../../store/appStore";
import { downloadErrorText, llmDownloadErrorText } from "../../../store/constants";
import { downloadFailedText, gujaratiFailedText } from "./texts";

/** Downloads the speech model `model`, its progress in the store; answers the error text, or null. */
export async function downloadSpeechModel(
  store: AppStore,
  client: Pick<CommandClient, "downloadModel">,
  model: string,
): Promise<string | null> {
  const s = () => store.getState();
  s().setModelDownloadProgress(0);
  let error: string | null = null;
  try {
    await client.downloadModel(model, (p) => s().setModelDownloadProgress(p));
    s().markModelDownloaded(model);
  } catch (e) {
    error = downloadErrorText(e, downloadFailedText);
  }
  s().setModelDownloadProgress(null);
  return error;
}

/**
 * Downloads the cleanup server and model, its progress in the store, and starts the server when
 * Smart Cleanup is on (a failed start is only logged); answers the error text, or null.
 */
export async function downloadCleanupModel(
  store: AppStore,
  client: Pick<CommandClient, "downloadLlm" | "startLlm">,
  markDownloaded: () => void,
): Promise<string | null> {
  const s = () => store.getState();
  s().setLlmDownloadProgress(0);
  let error: string | null = null;
  try {
    await client.downloadLlm((p) => s().setLlmDownloadProgress(p));
    markDownloaded();
    if (s().aiCleanup)
      await client.startLlm().then(
        () => s().setLlmReady(true),
        (e) => console.error("Failed to start LLM after download:", e),
      );
  } catch (e) {
    console.error("LLM download failed:", e);
    error = llmDownloadErrorText(e, downloadFailedText);
  }
  s().setLlmDownloadProgress(null);
  return error;
}

/** A download's error line: cleared when a download starts, set by its end. */
export function useDownload(run: () => Promise<string | null>) {
  const [error, setError] = useState<string | null>(null);
  return {
    error,
    download: () => {
      setError(null);
      void run().then(setError);
    },
  };
}

export interface GujaratiPreparation {
  error: string | null;
  stage: string;
  /** A preparation started here is running. */
  preparing: boolean;
  /** Percent of the preparation started here; stays set once one has begun. */
  progress: number | null;
}

export const gujaratiIdle: GujaratiPreparation = {
  error: null,
  stage: "Preparing Gujarati runtime...",
  preparing: false,
  progress: null,
};

/** Prepares and warms the Gujarati engine, then stores its state as the native side reads it. */
export async function prepareGujarati(
  store: AppStore,
  client: Pick<CommandClient, "prepareIndicDevRuntime" | "getIndicDevStatus">,
  update: (patch: Partial<GujaratiPreparation>) => void,
): Promise<void> {
  const s = () => store.getState();
  update({ error: null, preparing: true, progress: 0, stage: gujaratiIdle.stage });
  const readStatus = async () => {
    const status = await client.getIndicDevStatus();
    s().setIndicStatus(status.ready, status.engineStatus, status.engineMessage);
    return status;
  };
  try {
    await client.prepareIndicDevRuntime(
      (progress) => update({ progress }),
      (stage) => update({ stage }),
    );
    await readStatus().catch(() => {});
    update({ progress: 100 });
  } catch {
    const logPath = await readStatus().then(
      (status) => status.logPath,
      () => void s().setIndicStatus(false, "error", gujaratiFailedText()),
    );
    update({ error: gujaratiFailedText(logPath) });
  }
  update({ preparing: false });
}

export function useGujaratiPreparation() {
  const [view, setView] = useState(gujaratiIdle);
  return {
    ...view,
    prepare: () =>
      void prepareGujarati(appStore, createCommandClient(), (patch) => setView((v) => ({ ...v, ...patch }))),
  };
}
