// Generated from src/commands/contract.json by scripts/contract-types.mjs (run by the build and
// the type check): the program's commands, records, codes and events as the page sees them.

export interface AccountService {
  embedded: boolean;
  host: string;
}
export interface AmplitudeData {
  bars: number[];
}
export interface Announcement {
  id: string;
  title: string;
  body: string;
  minVersion: string | null;
  maxVersion: string | null;
}
export interface AudioDevice {
  name: string;
  id: string;
}
export interface AuthState {
  status: AuthStatus;
  userId: string | null;
  email: string | null;
  deviceId: string;
  sessionId: string | null;
  entitlementStatus: string;
  expiresAt: string | null;
}
export interface BrowserAuthStart {
  url: string;
}
export interface CapturedKey {
  code: string;
  label: string;
}
export interface DictionaryEntry {
  from: string;
  to: string;
}
export interface HotkeyRoute {
  route: string;
  trigger: string;
  bindings: string[];
  bindingsError: string;
  command: string;
  desktop: string;
  namesFocusedWindow: boolean;
}
export interface IndicDevStatus {
  ready: boolean;
  pythonExists: boolean;
  setupScriptExists: boolean;
  serverScriptExists: boolean;
  modelPrepared: boolean;
  serverRunning: boolean;
  serverStarting: boolean;
  engineStatus: string;
  engineMessage: string;
  logPath: string;
}
export interface IndicEngineState {
  status: string;
  message: string;
}
export interface LlmStatus {
  binaryDownloaded: boolean;
  modelDownloaded: boolean;
  serverRunning: boolean;
  serverStarting: boolean;
  startError: string | null;
}
export interface ModelStatus {
  model: string;
  downloaded: boolean;
  sizeBytes: number;
}
export interface Settings {
  hotkey: string;
  launchAtLogin: boolean;
  playSoundOnComplete: boolean;
  autoDismissOverlay: boolean;
  smartFormatting: boolean;
  inputDevice: string;
  model: string;
  language: string;
  onboardingComplete: boolean;
  aiCleanup: boolean;
  overlayPosition: string;
  showPassiveOverlay: boolean;
  toneMode: string;
  historyRetentionDays: number;
  helpImprove: boolean;
  beamSearch: boolean;
  pasteWithCtrlShiftV: boolean;
}
export interface SnippetEntry {
  trigger: string;
  expansion: string;
}
export interface TranscriptionEntry {
  text: string;
  timestamp: string;
  wordCount: number;
  durationMs: number;
  speechDurationMs: number;
  wasCleanedUp: boolean;
}
export interface TranscriptionResult {
  text: string;
  wordCount: number;
  durationMs: number;
  wasCleanedUp: boolean;
}
export type AuthStatus = "locked" | "authenticating" | "authenticated";
export type HotkeyStatus = "idle" | "retrying" | "active" | "failed" | "accessibility_required";
/** Every command: the argument object the page sends and what the command answers. */
export interface Commands {
  add_custom_shortcut: { args: Record<string, never>; answer: null };
  begin_browser_auth: { args: Record<string, never>; answer: BrowserAuthStart };
  cancel_browser_auth: { args: Record<string, never>; answer: AuthState };
  cancel_recording: { args: Record<string, never>; answer: null };
  capture_next_key: { args: Record<string, never>; answer: CapturedKey };
  check_accessibility_permission: { args: Record<string, never>; answer: boolean };
  clear_history: { args: Record<string, never>; answer: null };
  complete_browser_auth: { args: Record<string, never>; answer: AuthState };
  delete_history_entry: { args: { timestamp: string }; answer: null };
  dismiss_announcement: { args: { id: string }; answer: null };
  download_llm: { args: Record<string, never>; answer: null };
  download_model: { args: { model: string }; answer: null };
  get_accessibility_kind: { args: Record<string, never>; answer: string };
  get_account_service: { args: Record<string, never>; answer: AccountService };
  get_announcements: { args: Record<string, never>; answer: Announcement[] };
  get_audio_devices: { args: Record<string, never>; answer: AudioDevice[] };
  get_auth_state: { args: Record<string, never>; answer: AuthState };
  get_dictionary: { args: Record<string, never>; answer: DictionaryEntry[] };
  get_history: { args: Record<string, never>; answer: TranscriptionEntry[] };
  get_hotkey_route: { args: { hotkey: string }; answer: HotkeyRoute };
  get_hotkey_status: { args: Record<string, never>; answer: HotkeyStatus };
  get_indic_dev_status: { args: Record<string, never>; answer: IndicDevStatus };
  get_input_level: { args: Record<string, never>; answer: number };
  get_llm_status: { args: Record<string, never>; answer: LlmStatus };
  get_model_status: { args: { model: string }; answer: ModelStatus };
  get_paste_limit: { args: Record<string, never>; answer: string };
  get_settings: { args: Record<string, never>; answer: Settings };
  get_snippets: { args: Record<string, never>; answer: SnippetEntry[] };
  logout_auth: { args: Record<string, never>; answer: AuthState };
  play_completion_sound: { args: Record<string, never>; answer: null };
  prepare_indic_dev_runtime: { args: Record<string, never>; answer: null };
  refresh_auth_session: { args: Record<string, never>; answer: AuthState };
  request_accessibility_permission: { args: Record<string, never>; answer: null };
  request_mic_permission: { args: Record<string, never>; answer: boolean };
  retry_hotkey_listener: { args: Record<string, never>; answer: null };
  send_feedback: { args: { text: string }; answer: null };
  start_llm: { args: Record<string, never>; answer: null };
  start_recording: { args: Record<string, never>; answer: null };
  stop_llm: { args: Record<string, never>; answer: null };
  stop_recording: { args: Record<string, never>; answer: TranscriptionResult };
  test_llm_cleanup: { args: { text: string; mode?: string | null }; answer: string };
  test_microphone: { args: Record<string, never>; answer: number[] };
  update_dictionary: { args: { entries: DictionaryEntry[] }; answer: null };
  update_settings: { args: { partial: Partial<Settings> }; answer: null };
  update_snippets: { args: { entries: SnippetEntry[] }; answer: null };
}
export type CommandName = keyof Commands;
/** Every event the program sends, with its payload. */
export interface Events {
  "amplitude-data": AmplitudeData;
  "auth-state-changed": AuthState;
  "check-for-updates": null;
  "history-changed": null;
  "history-updated": TranscriptionEntry;
  "hotkey-pressed": null;
  "hotkey-released": null;
  "hotkey-status": HotkeyStatus;
  "indic-dev-engine-state": IndicEngineState;
  "indic-dev-prepare-progress": number;
  "indic-dev-prepare-status": string;
  "llm-download-progress": number;
  "llm-status": LlmStatus;
  "model-download-progress": number;
  "recording-state": string;
  "settings-changed": Partial<Settings>;
  "toggle-recording": null;
}
export type EventName = keyof Events;
/** The words a command's error text carries where the page tells one failure from another. */
export const answerCodes = [
  "auth_required",
  "session_expired",
  "already_authenticated",
  "auth_in_progress",
  "auth_not_started",
  "auth_cancelled",
  "auth_state_mismatch",
  "auth_timeout",
  "invalid_auth_base_url",
  "auth_service_unavailable",
  "model_not_loaded",
  "mic_not_found",
  "mic_permission",
  "mic_disconnected",
  "transcription_failed",
  "accessibility_denied",
  "injection_failed",
  "paste_unsupported",
] as const;
export type AnswerCode = (typeof answerCodes)[number];
/** The keys of Settings in the record's order, and in the order the page writes changed ones back. */
export const settingKeys = [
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
  "overlayPosition",
  "showPassiveOverlay",
  "toneMode",
  "historyRetentionDays",
  "helpImprove",
  "beamSearch",
  "pasteWithCtrlShiftV",
] as const;
export const settingsWriteOrder = [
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
  "pasteWithCtrlShiftV",
] as const;
