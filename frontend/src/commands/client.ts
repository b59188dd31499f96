import { bridge as pageBridge, type Bridge, type EventHandler, type Unlisten } from "../bridge";
import type { CommandName, Commands, EventName } from "../bridge/contract.generated";
import type { DictionaryEntry, IndicEngineState, Settings, SnippetEntry } from "../store/types";

type Progress = (percent: number) => void;
type StatusText = (text: string) => void;

type Subscriptions = [EventName, EventHandler][];

/** A command's argument object, when it takes one. */
type ArgsOf<C extends CommandName> = Record<string, never> extends Commands[C]["args"] ? [] : [Commands[C]["args"]];
type AnswerOf<C extends CommandName> = Promise<Commands[C]["answer"]>;

const progressOn = (event: EventName, onProgress?: Progress): Subscriptions =>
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
  const send = <C extends CommandName>(command: C, ...args: ArgsOf<C>): AnswerOf<C> =>
    via.invoke<Commands[C]["answer"]>(command, args[0]);

  // Subscribes first (waiting until each subscription is in place), sends the command,
  // and removes the subscriptions once it has settled either way.
  async function withEvents<C extends CommandName>(
    subscriptions: Subscriptions,
    command: C,
    ...args: ArgsOf<C>
  ): AnswerOf<C> {
    const unlisten: Unlisten[] = [];
    try {
      for (const [event, handler] of subscriptions) unlisten.push(await via.listen(event, handler));
      return await send(command, ...args);
    } finally {
      for (const u of unlisten) u();
    }
  }

  return {
    startRecording: () => send("start_recording"),
    stopRecording: () => send("stop_recording"),
    cancelRecording: () => send("cancel_recording"),
    getAudioDevices: () => send("get_audio_devices"),
    getInputLevel: () => send("get_input_level"),
    downloadModel: (model: string, onProgress?: Progress) =>
      withEvents(progressOn("model-download-progress", onProgress), "download_model", { model }),
    getModelStatus: (model: string) => send("get_model_status", { model }),
    updateSettings: (partial: Partial<Settings>) => send("update_settings", { partial }),
    getSettings: () => send("get_settings"),
    getAuthState: () => send("get_auth_state"),
    beginBrowserAuth: () => send("begin_browser_auth"),
    completeBrowserAuth: () => send("complete_browser_auth"),
    cancelBrowserAuth: () => send("cancel_browser_auth"),
    getAccountService: () => send("get_account_service"),
    refreshAuthSession: () => send("refresh_auth_session"),
    logoutAuth: () => send("logout_auth"),
    getDictionary: () => send("get_dictionary"),
    updateDictionary: (entries: DictionaryEntry[]) => send("update_dictionary", { entries }),
    getHistory: () => send("get_history"),
    clearHistory: () => send("clear_history"),
    deleteHistoryEntry: (timestamp: string) => send("delete_history_entry", { timestamp }),
    getLlmStatus: () => send("get_llm_status"),
    getIndicDevStatus: () => send("get_indic_dev_status"),
    prepareIndicDevRuntime: (onProgress?: Progress, onStatus?: StatusText) =>
      withEvents(
        [...progressOn("indic-dev-prepare-progress", onProgress), ...statusOn(onStatus)],
        "prepare_indic_dev_runtime",
      ),
    downloadLlm: (onProgress?: Progress) => withEvents(progressOn("llm-download-progress", onProgress), "download_llm"),
    startLlm: () => send("start_llm"),
    stopLlm: () => send("stop_llm"),
    getSnippets: () => send("get_snippets"),
    updateSnippets: (entries: SnippetEntry[]) => send("update_snippets", { entries }),
    getHotkeyStatus: () => send("get_hotkey_status"),
    getHotkeyRoute: (hotkey: string) => send("get_hotkey_route", { hotkey }),
    addCustomShortcut: () => send("add_custom_shortcut"),
    checkAccessibilityPermission: () => send("check_accessibility_permission"),
    getPasteLimit: () => send("get_paste_limit"),
    requestAccessibilityPermission: () => send("request_accessibility_permission"),
    getAccessibilityKind: () => send("get_accessibility_kind"),
    retryHotkeyListener: () => send("retry_hotkey_listener"),
    testMicrophone: () => send("test_microphone"),
    captureNextKey: () => send("capture_next_key"),
    requestMicPermission: () => send("request_mic_permission"),
  };
}

export type CommandClient = ReturnType<typeof createCommandClient>;

/** Asks the native side to play the chime; callers do not wait and failures are ignored. */
export function playCompletionSound(via: Bridge = pageBridge()): void {
  via.invoke("play_completion_sound" satisfies CommandName).catch(() => {});
}
