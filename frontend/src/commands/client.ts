import { bridge as pageBridge, type Bridge, type EventHandler, type Unlisten } from "../bridge";
import type {
  AccountService,
  AudioDevice,
  AuthState,
  CapturedKey,
  BrowserAuthStart,
  DictionaryEntry,
  HotkeyRoute,
  IndicDevStatus,
  IndicEngineState,
  LlmStatus,
  ModelStatus,
  Settings,
  SnippetEntry,
  TranscriptionEntry,
  TranscriptionResult,
} from "../store/types";

type Progress = (percent: number) => void;
type StatusText = (text: string) => void;

type Subscriptions = [string, EventHandler][];

const progressOn = (event: string, onProgress?: Progress): Subscriptions =>
  onProgress ? [[event, (percent) => onProgress(percent as number)]] : [];

const statusOn = (onStatus?: StatusText): Subscriptions =>
  onStatus
    ? [
        ["indic-dev-prepare-status", (text) => onStatus(text as string)],
        ["indic-dev-engine-state", (state) => onStatus((state as IndicEngineState).message)],
      ]
    : [];

/** One method per native command; failures reject with the command's error text. */
export function createCommandClient(via: Bridge = pageBridge()) {
  const send = <T>(command: string, args?: Record<string, unknown>) => via.invoke<T>(command, args);

  // Subscribes first (waiting until each subscription is in place), sends the command,
  // and removes the subscriptions once it has settled either way.
  async function withEvents<T>(
    subscriptions: Subscriptions,
    command: string,
    args?: Record<string, unknown>,
  ): Promise<T> {
    const unlisten: Unlisten[] = [];
    try {
      for (const [event, handler] of subscriptions) unlisten.push(await via.listen(event, handler));
      return await send<T>(command, args);
    } finally {
      for (const u of unlisten) u();
    }
  }

  return {
    startRecording: () => send<null>("start_recording"),
    stopRecording: () => send<TranscriptionResult>("stop_recording"),
    cancelRecording: () => send<null>("cancel_recording"),
    getAudioDevices: () => send<AudioDevice[]>("get_audio_devices"),
    getInputLevel: () => send<number>("get_input_level"),
    downloadModel: (model: string, onProgress?: Progress) =>
      withEvents<null>(progressOn("model-download-progress", onProgress), "download_model", { model }),
    getModelStatus: (model: string) => send<ModelStatus>("get_model_status", { model }),
    updateSettings: (partial: Partial<Settings>) => send<null>("update_settings", { partial }),
    getSettings: () => send<Settings>("get_settings"),
    getAuthState: () => send<AuthState>("get_auth_state"),
    beginBrowserAuth: () => send<BrowserAuthStart>("begin_browser_auth"),
    completeBrowserAuth: () => send<AuthState>("complete_browser_auth"),
    cancelBrowserAuth: () => send<AuthState>("cancel_browser_auth"),
    getAccountService: () => send<AccountService>("get_account_service"),
    refreshAuthSession: () => send<AuthState>("refresh_auth_session"),
    logoutAuth: () => send<AuthState>("logout_auth"),
    getDictionary: () => send<DictionaryEntry[]>("get_dictionary"),
    updateDictionary: (entries: DictionaryEntry[]) => send<null>("update_dictionary", { entries }),
    getHistory: () => send<TranscriptionEntry[]>("get_history"),
    clearHistory: () => send<null>("clear_history"),
    deleteHistoryEntry: (timestamp: string) => send<null>("delete_history_entry", { timestamp }),
    getLlmStatus: () => send<LlmStatus>("get_llm_status"),
    getIndicDevStatus: () => send<IndicDevStatus>("get_indic_dev_status"),
    prepareIndicDevRuntime: (onProgress?: Progress, onStatus?: StatusText) =>
      withEvents<null>(
        [...progressOn("indic-dev-prepare-progress", onProgress), ...statusOn(onStatus)],
        "prepare_indic_dev_runtime",
      ),
    downloadLlm: (onProgress?: Progress) =>
      withEvents<null>(progressOn("llm-download-progress", onProgress), "download_llm"),
    startLlm: () => send<null>("start_llm"),
    stopLlm: () => send<null>("stop_llm"),
    getSnippets: () => send<SnippetEntry[]>("get_snippets"),
    updateSnippets: (entries: SnippetEntry[]) => send<null>("update_snippets", { entries }),
    getHotkeyStatus: () => send<string>("get_hotkey_status"),
    getHotkeyRoute: (hotkey: string) => send<HotkeyRoute>("get_hotkey_route", { hotkey }),
    checkAccessibilityPermission: () => send<boolean>("check_accessibility_permission"),
    requestAccessibilityPermission: () => send<null>("request_accessibility_permission"),
    retryHotkeyListener: () => send<null>("retry_hotkey_listener"),
    testMicrophone: () => send<number[]>("test_microphone"),
    captureNextKey: () => send<CapturedKey>("capture_next_key"),
    requestMicPermission: () => send<boolean>("request_mic_permission"),
  };
}

export type CommandClient = ReturnType<typeof createCommandClient>;

/** Asks the native side to play the chime; callers do not wait and failures are ignored. */
export function playCompletionSound(via: Bridge = pageBridge()): void {
  via.invoke("play_completion_sound").catch(() => {});
}
