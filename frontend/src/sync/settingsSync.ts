import { subscribe, type Bridge, type Unlisten } from "../bridge";
import { settingsWriteOrder, type EventName } from "../bridge/contract.generated";
import { createCommandClient } from "../commands/client";
import type { AppState, AppStore, ListTarget, SaveTarget } from "../store/appStore";
import { defaultSettings, historyLimit, settingKeys } from "../store/constants";
import type { AuthState, HotkeyStatus, LlmStatus, Settings, TranscriptionEntry } from "../store/types";

/** The settings keys compared and written back, in the order they are written. */
export const syncedSettingKeys: readonly (keyof Settings)[] = settingsWriteOrder;

export const bootstrapTimeoutMs = 2000;

/** What the page shows where a change was made that the native side did not keep. */
const notSaved = (error: unknown) => `Not saved: ${String(error)}`;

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
 * events and writes local changes of settings, dictionary and snippets back. A change the native
 * side does not keep is named on the page and undone: the part is read again and put in place.
 */
export function createSettingsSync(store: AppStore, via: Bridge) {
  const client = createCommandClient(via);
  let started = false;
  let settled = false;
  let guard: ReturnType<typeof setTimeout> | null = null;
  let echoGuard = 0;
  let applyingNative = false;
  const s = () => store.getState();

  // Puts values read from the native side in the store without writing them back.
  const fromNative = (apply: () => void) => {
    applyingNative = true;
    try {
      apply();
    } finally {
      applyingNative = false;
    }
  };

  const settle = () => {
    settled = true;
    if (guard !== null) clearTimeout(guard);
    guard = null;
  };

  const report = (what: string) => (error: unknown) => console.error(what, error);

  const applySettings = (settings: unknown) => {
    const known = settingsIn(settings);
    if (known) fromNative(() => s().updateSettings(known));
  };

  /**
   * The write-backs of one part of the store. Once one has failed and none is under way, the part
   * is read again and put in place; a read answered after a newer write was sent is dropped and
   * made again once that write has settled. A write that is kept clears the errors of every write of
   * the part sent before it: the part is one file, and the program has written it whole.
   */
  function writesOf<T>(what: string, read: () => Promise<T>, apply: (value: T) => void) {
    let underWay = 0;
    let sent = 0;
    let stale = false;
    // The number of the write each shown error came from.
    const refusedBy = new Map<SaveTarget, number>();
    const keptBy = (at: number, targets: readonly SaveTarget[]) => {
      const cleared = [...new Set([...targets, ...refusedBy.keys()])].filter((t) => (refusedBy.get(t) ?? 0) < at);
      cleared.forEach((t) => refusedBy.delete(t));
      s().setSaveError(cleared, null);
    };
    const reloadWhenQuiet = () => {
      if (underWay > 0 || !stale) return;
      stale = false;
      const at = sent;
      read().then(
        (value) => {
          if (sent === at) return fromNative(() => apply(value));
          stale = true;
          reloadWhenQuiet();
        },
        report(`Failed to reload ${what}:`),
      );
    };
    return (write: Promise<unknown>, targets: readonly SaveTarget[], answered?: (kept: boolean) => void) => {
      underWay += 1;
      sent += 1;
      const at = sent;
      write
        .then(
          () => {
            keptBy(at, targets);
            s().setSettingsSaved(true);
            answered?.(true);
          },
          (error: unknown) => {
            stale = true;
            console.error(`Failed to sync ${what}:`, error);
            targets.forEach((t) => refusedBy.set(t, at));
            s().setSaveError(targets, notSaved(error));
            answered?.(false);
          },
        )
        .finally(() => {
          underWay -= 1;
          reloadWhenQuiet();
        });
    };
  }

  /** Writes a list whole; the answer is put in the store before a refused list is read again. */
  function listWrites<T>(
    target: ListTarget,
    update: (list: T[]) => Promise<unknown>,
    read: () => Promise<T[]>,
    apply: (list: T[]) => void,
  ) {
    const writes = writesOf(target, read, apply);
    return (list: T[]) => writes(update(list), [target], (kept) => s().setListAnswer(target, { list, kept }));
  }

  const writeSettings = writesOf("settings", client.getSettings, applySettings);
  const writeDictionary = listWrites("dictionary", client.updateDictionary, client.getDictionary, (list) =>
    s().setDictionary(list),
  );
  const writeSnippets = listWrites("snippets", client.updateSnippets, client.getSnippets, (list) =>
    s().setSnippets(list),
  );

  function bootstrap() {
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
        applySettings(settings);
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
      .then((list) => fromNative(() => s().setDictionary(list)), report("Failed to load dictionary:"));
    client.getSnippets().then((list) => fromNative(() => s().setSnippets(list)), report("Failed to load snippets:"));
    client.getHotkeyStatus().then((status) => s().setHotkeyStatus(status), report("Failed to get hotkey status:"));
    client.getModelStatus(defaultSettings.model).then((status) => {
      if (status.downloaded) s().markModelDownloaded(status.model);
    }, report("Failed to get model status:"));
    client.getLlmStatus().then((status) => s().setLlmStatus(status), report("Failed to get LLM status:"));
  }

  function writeBack(next: AppState, prev: AppState) {
    if (!next.settingsLoaded || applyingNative) return;
    // An echo of another window's settings is not written back; the lists are the user's own changes.
    const partial = echoGuard > 0 ? null : changedSettings(next, prev);
    if (partial) writeSettings(client.updateSettings(partial), Object.keys(partial) as SaveTarget[]);
    if (next.dictionary !== prev.dictionary) writeDictionary(next.dictionary);
    if (next.snippets !== prev.snippets) writeSnippets(next.snippets);
  }

  // The store's subscribers run inside the merge, so the guard is lowered once they have seen it.
  function applyEcho(payload: unknown) {
    const known = settingsIn(payload);
    if (!known) return;
    echoGuard += 1;
    try {
      store.getState().updateSettings(known);
    } finally {
      echoGuard -= 1;
    }
  }

  const handlers: [EventName, (payload: unknown) => void][] = [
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
