import { useEffect, useMemo, useState } from "react";
import { createCommandClient, type CommandClient } from "../commands/client";
import { appStore, useAppStore, type AppStore } from "../store/appStore";
import { cleanupFailure, cleanupState, llmFilesPresent, type CleanupInputs, type CleanupState } from "./cleanupStatus";

/**
 * Keeps the Smart Cleanup switch (`aiCleanup`) and the local language-model server in step:
 * the setting is written first, then the server is started or stopped when that applies.
 * Whether the model is on disk is the store's `llmStatus`, which this controller refreshes.
 */
export class CleanupToggle {
  constructor(
    private readonly store: AppStore,
    private readonly client: Pick<CommandClient, "getLlmStatus" | "startLlm" | "stopLlm">,
    private readonly onStarting: (starting: boolean) => void,
  ) {}

  private get llmDownloaded(): boolean {
    return llmFilesPresent(this.store.getState().llmStatus);
  }

  async load(): Promise<void> {
    try {
      this.store.getState().setLlmStatus(await this.client.getLlmStatus());
    } catch (error) {
      console.error("Failed to get LLM status:", error);
    }
  }

  markDownloaded(): void {
    this.store.getState().markLlmDownloaded();
  }

  async toggle(on: boolean): Promise<void> {
    const s = this.store.getState();
    s.updateSettings({ aiCleanup: on });
    if (on && this.llmDownloaded && !s.llmReady) {
      this.onStarting(true);
      try {
        await this.client.startLlm();
        this.store.getState().setLlmReady(true);
      } catch (error) {
        console.error("Failed to start LLM:", error);
      }
      this.onStarting(false);
    } else if (!on && s.llmReady) {
      try {
        await this.client.stopLlm();
        this.store.getState().setLlmReady(false);
      } catch (error) {
        console.error("Failed to stop LLM:", error);
      }
    }
  }
}

/** `CleanupToggleController` for a page: lives as long as the page that uses it. */
export function useCleanupToggleController() {
  const [cleanupStarting, setStarting] = useState(false);
  const llmDownloaded = useAppStore((s) => llmFilesPresent(s.llmStatus));
  const controller = useMemo(() => new CleanupToggle(appStore, createCommandClient(), setStarting), []);
  useEffect(() => {
    void controller.load();
  }, [controller]);
  return {
    cleanupStarting,
    llmDownloaded,
    handleCleanupToggle: (on: boolean) => void controller.toggle(on),
    markLlmDownloaded: () => controller.markDownloaded(),
  };
}

/** The store's fields that the Smart Cleanup state derives from, with a start sent from the calling page. */
const cleanupInputs = (s: CleanupInputs, cleanupStarting: boolean): CleanupInputs => ({
  aiCleanup: s.aiCleanup,
  llmReady: s.llmReady,
  llmStatus: s.llmStatus,
  cleanupStarting,
});

/** The Smart Cleanup state of the store, with a start sent from the calling page. */
export function useCleanupState(cleanupStarting = false): CleanupState {
  return useAppStore((s) => cleanupState(cleanupInputs(s, cleanupStarting)));
}

/** Why Smart Cleanup failed, while its state is "failed". */
export function useCleanupFailure(cleanupStarting = false): string | null {
  return useAppStore((s) => cleanupFailure(cleanupInputs(s, cleanupStarting)));
}
