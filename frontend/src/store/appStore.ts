import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";
import { useShallow } from "zustand/shallow";
import { defaultSettings } from "./constants";
import type {
  AuthState,
  DictionaryEntry,
  HotkeyStatus,
  LlmStatus,
  OverlayStatus,
  Settings,
  SettingsPage,
  SnippetEntry,
  TranscriptionEntry,
} from "./types";

/** What a write-back changed: a settings key, or one of the lists written whole. */
export type SaveTarget = keyof Settings | ListTarget | "history";

/** The lists written back whole. */
export type ListTarget = "dictionary" | "snippets";

/** A write-back of a list the program has answered: the list sent and whether the program kept it. */
export interface ListAnswer {
  list: readonly unknown[];
  kept: boolean;
}

export interface AppFields extends Settings {
  status: OverlayStatus;
  errorType: string | null;
  wordCount: number | null;
  amplitudes: number[];
  modelDownloaded: Record<string, true>;
  modelDownloadProgress: number | null;
  indicDevReady: boolean;
  indicEngineStatus: string;
  indicEngineMessage: string;
  llmReady: boolean;
  llmDownloadProgress: number | null;
  /** The native side's last word on the local language model; none until it has been read. */
  llmStatus: LlmStatus | null;
  dictionary: DictionaryEntry[];
  snippets: SnippetEntry[];
  history: TranscriptionEntry[];
  hotkeyStatus: HotkeyStatus | string;
  settingsSaved: boolean;
  /** Why the last write-back of each target failed; cleared by its next successful one. */
  saveErrors: Partial<Record<SaveTarget, string>>;
  /** The last write-back of each list the program has answered. */
  listAnswers: Partial<Record<ListTarget, ListAnswer>>;
  aboutModalOpen: boolean;
  settingsLoaded: boolean;
  authLoaded: boolean;
  settingsPage: SettingsPage;
  authState: AuthState;
}

export interface AppActions {
  setStatus(status: OverlayStatus): void;
  setError(marker: string): void;
  setAmplitudes(bars: number[]): void;
  setWordCount(n: number | null): void;
  setModelDownloadProgress(p: number | null): void;
  setLlmDownloadProgress(p: number | null): void;
  setLlmReady(ready: boolean): void;
  /** The native status as read or announced; `llmReady` follows its `serverRunning`. */
  setLlmStatus(status: LlmStatus): void;
  /** Both language-model files are on disk now (a download here succeeded). */
  markLlmDownloaded(): void;
  setIndicEngineState(status: string, message: string): void;
  /** `indicDevReady` and the engine state in one change. */
  setIndicStatus(ready: boolean, status: string, message: string): void;
  updateSettings(partial: Partial<Settings>): void;
  markModelDownloaded(model: string): void;
  addDictionaryEntry(from: string, to: string): void;
  removeDictionaryEntry(index: number): void;
  setDictionary(list: DictionaryEntry[]): void;
  setSnippets(list: SnippetEntry[]): void;
  addSnippet(trigger: string, expansion: string): void;
  updateSnippet(index: number, trigger: string, expansion: string): void;
  removeSnippet(index: number): void;
  setSettingsLoaded(): void;
  setHistory(list: TranscriptionEntry[]): void;
  removeHistoryEntry(timestamp: string): void;
  setSettingsPage(page: SettingsPage): void;
  setHotkeyStatus(status: string): void;
  setOnboardingComplete(done: boolean): void;
  setSettingsSaved(saved: boolean): void;
  /** Sets (or with null clears) the failure of each target. */
  setSaveError(targets: readonly SaveTarget[], message: string | null): void;
  setListAnswer(target: ListTarget, answer: ListAnswer): void;
  setAboutModalOpen(open: boolean): void;
  setAuthState(auth: AuthState): void;
  setAuthLoaded(): void;
}

export type AppState = AppFields & AppActions;
export type AppStore = StoreApi<AppState>;

export const lockedAuthState: Readonly<AuthState> = Object.freeze({
  status: "locked",
  userId: null,
  email: null,
  deviceId: "",
  sessionId: null,
  entitlementStatus: "inactive",
  expiresAt: null,
});

export function initialFields(): AppFields {
  return {
    status: "idle",
    errorType: null,
    wordCount: null,
    amplitudes: [],
    ...defaultSettings,
    modelDownloaded: {},
    modelDownloadProgress: null,
    indicDevReady: false,
    indicEngineStatus: "idle",
    indicEngineMessage: "Prepare Gujarati runtime to enable local dictation.",
    llmReady: false,
    llmDownloadProgress: null,
    llmStatus: null,
    dictionary: [],
    snippets: [],
    history: [],
    hotkeyStatus: "idle",
    settingsSaved: false,
    saveErrors: {},
    listAnswers: {},
    aboutModalOpen: false,
    settingsLoaded: false,
    authLoaded: false,
    settingsPage: "home",
    authState: { ...lockedAuthState },
  };
}

const withoutIndex = <T>(list: T[], index: number) => list.filter((_, i) => i !== index);

export function createAppStore(): AppStore {
  return createStore<AppState>()((set) => ({
    ...initialFields(),
    setStatus: (status) => set({ status, errorType: null }),
    setError: (marker) => set({ status: "error", errorType: marker }),
    setAmplitudes: (amplitudes) => set({ amplitudes }),
    setWordCount: (wordCount) => set({ wordCount }),
    setModelDownloadProgress: (modelDownloadProgress) => set({ modelDownloadProgress }),
    setLlmDownloadProgress: (llmDownloadProgress) => set({ llmDownloadProgress }),
    setLlmReady: (llmReady) =>
      set((s) => ({ llmReady, llmStatus: s.llmStatus && { ...s.llmStatus, serverRunning: llmReady } })),
    setLlmStatus: (llmStatus) => set({ llmStatus, llmReady: llmStatus.serverRunning }),
    markLlmDownloaded: () =>
      set((s) => ({
        llmStatus: {
          serverRunning: s.llmReady,
          serverStarting: false,
          startError: null,
          ...s.llmStatus,
          binaryDownloaded: true,
          modelDownloaded: true,
        },
      })),
    setIndicEngineState: (indicEngineStatus, indicEngineMessage) => set({ indicEngineStatus, indicEngineMessage }),
    setIndicStatus: (indicDevReady, indicEngineStatus, indicEngineMessage) =>
      set({ indicDevReady, indicEngineStatus, indicEngineMessage }),
    updateSettings: (partial) => set({ ...partial }),
    markModelDownloaded: (model) => set((s) => ({ modelDownloaded: { ...s.modelDownloaded, [model]: true } })),
    addDictionaryEntry: (from, to) => set((s) => ({ dictionary: [...s.dictionary, { from, to }] })),
    removeDictionaryEntry: (index) => set((s) => ({ dictionary: withoutIndex(s.dictionary, index) })),
    setDictionary: (dictionary) => set({ dictionary }),
    setSnippets: (snippets) => set({ snippets }),
    addSnippet: (trigger, expansion) => set((s) => ({ snippets: [...s.snippets, { trigger, expansion }] })),
    updateSnippet: (index, trigger, expansion) =>
      set((s) => ({ snippets: s.snippets.map((entry, i) => (i === index ? { trigger, expansion } : entry)) })),
    removeSnippet: (index) => set((s) => ({ snippets: withoutIndex(s.snippets, index) })),
    setSettingsLoaded: () => set({ settingsLoaded: true }),
    setHistory: (history) => set({ history }),
    removeHistoryEntry: (timestamp) => set((s) => ({ history: s.history.filter((e) => e.timestamp !== timestamp) })),
    setSettingsPage: (settingsPage) => set({ settingsPage }),
    setHotkeyStatus: (hotkeyStatus) => set({ hotkeyStatus }),
    setOnboardingComplete: (onboardingComplete) => set({ onboardingComplete }),
    setSettingsSaved: (settingsSaved) => set({ settingsSaved }),
    setSaveError: (targets, message) =>
      set((s) => {
        if (targets.every((t) => (s.saveErrors[t] ?? null) === message)) return s;
        const saveErrors = { ...s.saveErrors };
        for (const t of targets) {
          if (message === null) delete saveErrors[t];
          else saveErrors[t] = message;
        }
        return { saveErrors };
      }),
    setListAnswer: (target, answer) => set((s) => ({ listAnswers: { ...s.listAnswers, [target]: answer } })),
    setAboutModalOpen: (aboutModalOpen) => set({ aboutModalOpen }),
    setAuthState: (authState) => set({ authState }),
    setAuthLoaded: () => set({ authLoaded: true }),
  }));
}

/** The page's one store, created when the script loads. */
export const appStore: AppStore = createAppStore();

/** Dictation is allowed once signed in with onboarding complete. */
export const dictationAllowed = (s: AppState): boolean =>
  s.authState.status === "authenticated" && s.onboardingComplete;

/** The failure of the first of `targets` whose last write-back failed, or null. */
export function useSaveError(...targets: SaveTarget[]): string | null {
  return useStore(appStore, (s) => targets.map((t) => s.saveErrors[t]).find((m) => m !== undefined) ?? null);
}

/** Selects one value of the page's store; the view is drawn again when it changes (by identity). */
export function useAppStore<T>(selector: (state: AppState) => T): T {
  return useStore(appStore, selector);
}

/** Selects some fields of the page's store; the view is drawn again only when one of them changes. */
export function useAppFields<K extends keyof AppState>(...keys: K[]): Pick<AppState, K> {
  return useStore(
    appStore,
    useShallow((state) => Object.fromEntries(keys.map((key) => [key, state[key]])) as Pick<AppState, K>),
  );
}
