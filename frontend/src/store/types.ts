// Records exchanged with the native side (camel-case keys, as the commands send them): the program's
// contract gives them (bridge/contract.generated.ts); the page's own types follow.

export type {
  AccountService,
  AmplitudeData,
  AudioDevice,
  AuthState,
  AuthStatus,
  BrowserAuthStart,
  CapturedKey,
  DictionaryEntry,
  HotkeyRoute,
  HotkeyStatus,
  IndicDevStatus,
  IndicEngineState,
  LlmStatus,
  ModelStatus,
  Settings,
  SnippetEntry,
  TranscriptionEntry,
  TranscriptionResult,
} from "../bridge/contract.generated";

export type OverlayStatus = "idle" | "listening" | "processing" | "polishing" | "done" | "error";

export type SettingsPage = "home" | "dictionary" | "snippets" | "settings";
