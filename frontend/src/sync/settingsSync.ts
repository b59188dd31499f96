import { subscribe, type Bridge, type Unlisten } from "../bridge";
import { createCommandClient } from "../commands/client";
import type { AppState, AppStore } from "../store/appStore";
import { defaultSettings, historyLimit, settingKeys } from "../store/constants";
import type { AuthState, HotkeyStatus, LlmStatus, Settings, TranscriptionEntry } from "../store/types";

export const syncedSettingKeys: readonly (keyof Settings)[] = [
  "hotkey",
  "launchAtLogin",
  "playSoundOnComplete",
  "autoDismissOverlay",
  "smartFormatting",
  "inputDevice",
  "model",
  "language",
  "onboardingComplete",
  "aiCleanup",
  "beamSearch",
  "toneMode",
  "overlayPosition",
  "showPassiveOverlay",
  "historyRetentionDays",
  "helpImprove",
];

export const bootstrapTimeoutMs = 2000;

/** The settings keys of a native object; null when it is not an object or holds none. */
function settingsIn(value: unknown): Partial<Settings> | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const known = Object.entries(value).filter(([key]) => (settingKeys as string[]).includes(key));
  return known.length > 0 ? Object.fromEntries(known) : null;
}

/** A native `LlmStatus`: an object whose three first members are booleans. */
function isLlmStatus(value: unknown): value is LlmStatus {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  return [v.binaryDownloaded, v.modelDownloaded, v.serverRunning].every((b) => typeof b === "boolean");
}

function changedSettings(next: AppState, prev: AppState): Partial<Settings> | null {
  const changed = syncedSettingKeys.filter((key) => next[key] !== prev[key]);
  return changed.length > 0 ? Object.fromEntries(changed.map((key) => [key, next[key]])) : null;
}

/**
 * Loads a window's store from the native side once per page, keeps it current from native
 * events and writes local changes of settings, dictionary and snippets back.
 */
export function createSettingsSync(store: AppStore, via: Bridge) {
  const client = createCommandClient(via);
  let started = false;
  let settled = false;
  let guard: ReturnType<typeof setTimeout> | null = null;
  let echoGuard = 0;
  let applyingBootstrap = false;

  const fromBootstrap = (apply: () => void) => {
    applyingBootstrap = true;
    try {
      apply();
    } finally {
      applyingBootstrap = false;
    }
  };

  const settle = () => {
    settled = true;
    if (guard !== null) clearTimeout(guard);
    guard = null;
  };

  const report = (what: string) => (error: unknown) => console.error(what, error);

  function bootstrap() {
    const s = () => store.getState();
    guard = setTimeout(() => {
      guard = null;
      if (settled) return;
      console.error("Settings bootstrap timed out; continuing with current in-memory defaults");
      settled = true;
      s().setSettingsLoaded();
    }, bootstrapTimeoutMs);

    client.getSettings().then(
      (settings) => {
        settle();
        const known = settingsIn(settings);
        if (known) fromBootstrap(() => s().updateSettings(known));
        s().setSettingsLoaded();
      },
      (error) => {
        settle();
        console.error("Failed to load settings:", error);
        s().setSettingsLoaded();
      },
    );
    client.getAuthState().then(
      (auth) => {
        s().setAuthState(auth);
        s().setAuthLoaded();
      },
      (error) => {
        console.error("Failed to load auth state:", error);
        s().setAuthLoaded();
      },
    );
    client.getHistory().then((history) => s().setHistory(history), report("Failed to load history:"));
    client
      .getDictionary()
      .then((list) => fromBootstrap(() => s().setDictionary(list)), report("Failed to load dictionary:"));
    client.getSnippets().then((list) => fromBootstrap(() => s().setSnippets(list)), report("Failed to load snippets:"));
    client.getHotkeyStatus().then((status) => s().setHotkeyStatus(status), report("Failed to get hotkey status:"));
    client.getModelStatus(defaultSettings.model).then((status) => {
      if (status.downloaded) s().markModelDownloaded(status.model);
    }, report("Failed to get model status:"));
    client.getLlmStatus().then((status) => s().setLlmStatus(status), report("Failed to get LLM status:"));
  }

  function writeBack(next: AppState, prev: AppState) {
    if (!next.settingsLoaded || echoGuard > 0 || applyingBootstrap) return;
    const saved = () => store.getState().setSettingsSaved(true);
    const partial = changedSettings(next, prev);
    if (partial) client.updateSettings(partial).then(saved, report("Failed to sync settings:"));
    if (next.dictionary !== prev.dictionary)
      client.updateDictionary(next.dictionary).then(saved, report("Failed to sync dictionary:"));
    if (next.snippets !== prev.snippets)
      client.updateSnippets(next.snippets).then(saved, report("Failed to sync snippets:"));
  }

  function applyEcho(payload: unknown) {
    const known = settingsIn(payload);
    if (!known) return;
    echoGuard += 1;
    try {
      store.getState().updateSettings(known);
    } finally {
      setTimeout(() => (echoGuard -= 1), 0);
    }
  }

  const handlers: [string, (payload: unknown) => void][] = [
    ["hotkey-status", (status) => store.getState().setHotkeyStatus(status as HotkeyStatus)],
    [
      "history-updated",
      (entry) => {
        const s = store.getState();
        s.setHistory([...s.history, entry as TranscriptionEntry].slice(-historyLimit));
      },
    ],
    [
      "history-changed",
      () => client.getHistory().then((h) => store.getState().setHistory(h), report("Failed to reload history:")),
    ],
    ["settings-changed", applyEcho],
    // Sent when a start of the language-model server begins or ends, and when it stops.
    [
      "llm-status",
      (status) => {
        if (isLlmStatus(status)) store.getState().setLlmStatus(status);
      },
    ],
    [
      "auth-state-changed",
      (auth) => {
        store.getState().setAuthState(auth as AuthState);
        store.getState().setAuthLoaded();
      },
    ],
  ];

  return {
    /** Registers the event handlers and the write-back; the first call also runs the bootstrap. */
    enable(): Unlisten {
      const unsubscribeStore = store.subscribe(writeBack);
      const unlisten = handlers.map(([event, handler]) => subscribe(event, handler, via));
      if (!started) {
        started = true;
        bootstrap();
      }
      return () => {
        unsubscribeStore();
        unlisten.forEach((u) => u());
        if (guard !== null) clearTimeout(guard);
        guard = null;
      };
    },
  };
}
