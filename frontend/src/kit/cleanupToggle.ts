import { useEffect, useMemo, useState } from "react";
import { createCommandClient, type CommandClient } from "../commands/client";
import { appStore, type AppStore } from "../store/appStore";

export interface CleanupToggleState {
  cleanupStarting: boolean;
  llmDownloaded: boolean;
}

/**
 * Keeps the Smart Cleanup switch (`aiCleanup`) and the local language-model server in step:
 * the setting is written first, then the server is started or stopped when that applies.
 */
export class CleanupToggle {
  private state: CleanupToggleState = { cleanupStarting: false, llmDownloaded: false };

  constructor(
    private readonly store: AppStore,
    private readonly client: Pick<CommandClient, "getLlmStatus" | "startLlm" | "stopLlm">,
    private readonly onChange: (state: CleanupToggleState) => void,
  ) {}

  private set(patch: Partial<CleanupToggleState>) {
    this.state = { ...this.state, ...patch };
    this.onChange(this.state);
  }

  async load(): Promise<void> {
    try {
      const status = await this.client.getLlmStatus();
      if (status.binaryDownloaded && status.modelDownloaded) this.set({ llmDownloaded: true });
    } catch (error) {
      console.error("Failed to get LLM status:", error);
    }
  }

  markDownloaded(): void {
    this.set({ llmDownloaded: true });
  }

  async toggle(on: boolean): Promise<void> {
    const s = this.store.getState();
    s.updateSettings({ aiCleanup: on });
    if (on && this.state.llmDownloaded && !s.llmReady) {
      this.set({ cleanupStarting: true });
      try {
        await this.client.startLlm();
        this.store.getState().setLlmReady(true);
      } catch (error) {
        console.error("Failed to start LLM:", error);
      }
      this.set({ cleanupStarting: false });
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
  const [state, setState] = useState<CleanupToggleState>({ cleanupStarting: false, llmDownloaded: false });
  const controller = useMemo(() => new CleanupToggle(appStore, createCommandClient(), setState), []);
  useEffect(() => {
    void controller.load();
  }, [controller]);
  return {
    ...state,
    handleCleanupToggle: (on: boolean) => void controller.toggle(on),
    markLlmDownloaded: () => controller.markDownloaded(),
  };
}
