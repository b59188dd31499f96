import { useEffect, useRef } from "react";
import { bridge, nativeWindow, subscribe } from "../bridge";
import { createCommandClient } from "../commands/client";
import { appStore, dictationAllowed, useAppStore } from "../store/appStore";
import type { IndicEngineState } from "../store/types";
import { createSessionRefresher } from "../sync/sessionRefresher";
import { createSettingsSync } from "../sync/settingsSync";

// One bootstrap per page.
let pageSync: ReturnType<typeof createSettingsSync> | null = null;

export function useSettingsSync(enabled: boolean): void {
  useEffect(() => {
    if (!enabled) return;
    pageSync ??= createSettingsSync(appStore, bridge());
    return pageSync.enable();
  }, [enabled]);
}

export function useSessionRefresher(enabled: boolean): void {
  const authLoaded = useAppStore((s) => s.authLoaded);
  const status = useAppStore((s) => s.authState.status);
  const expiresAt = useAppStore((s) => s.authState.expiresAt);
  const refresher = useRef<ReturnType<typeof createSessionRefresher> | null>(null);
  useEffect(() => {
    if (!enabled || !authLoaded || status !== "authenticated") return;
    refresher.current ??= createSessionRefresher({
      store: appStore,
      refresh: () => createCommandClient().refreshAuthSession(),
    });
    return refresher.current.run(expiresAt);
  }, [enabled, authLoaded, status, expiresAt]);
}

/** Keeps the Gujarati engine fields current in the main window. */
export function useGujaratiStatusWatcher(enabled: boolean): void {
  const language = useAppStore((s) => s.language);
  useEffect(() => {
    if (!enabled) return;
    let ended = false;
    const s = () => appStore.getState();
    const unlisten = subscribe("indic-dev-engine-state", (payload) => {
      const state = payload as IndicEngineState | null;
      if (state) s().setIndicEngineState(state.status, state.message);
    });
    if (language !== "gujarati") {
      s().setIndicStatus(false, "idle", "Gujarati runtime is inactive while English dictation is selected.");
    } else {
      createCommandClient()
        .getIndicDevStatus()
        .then(
          (status) => {
            if (ended) return;
            s().setIndicStatus(status.ready, status.engineStatus, status.engineMessage);
          },
          () => {
            if (ended) return;
            s().setIndicStatus(false, "error", "Unable to read Gujarati runtime status.");
          },
        );
    }
    return () => {
      ended = true;
      unlisten();
    };
  }, [enabled, language]);
}

/** Hides the overlay window once the account is read and dictation is not allowed. */
export function useOverlayWindowHiding(enabled: boolean): void {
  const authLoaded = useAppStore((s) => s.authLoaded);
  const allowed = useAppStore(dictationAllowed);
  useEffect(() => {
    if (enabled && authLoaded && !allowed) nativeWindow.hide().catch(() => {});
  }, [enabled, authLoaded, allowed]);
}
