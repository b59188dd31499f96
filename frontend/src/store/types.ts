// Records exchanged with the native side (camel-case keys, as the commands send them).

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
}

export type AuthStatus = "locked" | "authenticating" | "authenticated";

export interface AuthState {
  status: AuthStatus;
  userId: string | null;
  email: string | null;
  deviceId: string;
  sessionId: string | null;
  entitlementStatus: string;
  expiresAt: string | null;
}

export interface TranscriptionEntry {
  text: string;
  timestamp: string;
  wordCount: number;
  durationMs: number;
  speechDurationMs?: number;
  wasCleanedUp?: boolean;
}

export interface TranscriptionResult {
  text: string;
  wordCount: number;
  durationMs: number;
  wasCleanedUp: boolean;
}

export interface DictionaryEntry {
  from: string;
  to: string;
}

export interface SnippetEntry {
  trigger: string;
  expansion: string;
}

export interface AudioDevice {
  name: string;
  id: string;
}

export interface ModelStatus {
  model: string;
  downloaded: boolean;
  sizeBytes: number;
}

export interface AmplitudeData {
  bars: number[];
}

/** The account service the sign-in goes to: the program's own, or the configured one's host. */
export interface AccountService {
  embedded: boolean;
  host: string;
}

export interface LlmStatus {
  binaryDownloaded: boolean;
  modelDownloaded: boolean;
  serverRunning: boolean;
  /** A start of the server is under way. */
  serverStarting?: boolean;
  /** Why the last start failed, or how the server ended on its own; until the next start or a stop. */
  startError?: string | null;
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

/** How the hotkey reaches the program ("keys", "desktopShortcut" or "compositorBindings"). */
export interface HotkeyRoute {
  route: HotkeyRouteKind | string;
  trigger: string;
  bindings: string[];
  bindingsError: string;
}

export type HotkeyRouteKind = "keys" | "desktopShortcut" | "compositorBindings";

export interface CapturedKey {
  code: string;
  label: string;
}

export interface BrowserAuthStart {
  url: string;
}

export type HotkeyStatus = "idle" | "retrying" | "active" | "failed" | "accessibility_required";

export type OverlayStatus = "idle" | "listening" | "processing" | "polishing" | "done" | "error";

export type SettingsPage = "home" | "dictionary" | "snippets" | "settings";
