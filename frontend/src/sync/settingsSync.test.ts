import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBridge, flush } from "../bridge/fake";
import { createAppStore, type AppStore } from "../store/appStore";
import { defaultSettings } from "../store/constants";
import { createSettingsSync } from "./settingsSync";

const signedIn = {
  status: "authenticated",
  userId: "u1",
  email: "a@example.com",
  deviceId: "d1",
  sessionId: "s1",
  entitlementStatus: "active",
  expiresAt: null,
};

const writes = ["update_settings", "update_dictionary", "update_snippets"];

/** A native side that answers the whole bootstrap at once. */
function nativeSide(label = "settings") {
  return new FakeBridge(label)
    .on("get_settings", { ...defaultSettings, hotkey: "Fn", aiCleanup: false })
    .on("get_auth_state", signedIn)
    .on("get_history", [])
    .on("get_dictionary", [{ from: "teh", to: "the" }])
    .on("get_snippets", [{ trigger: "sig", expansion: "Regards" }])
    .on("get_hotkey_status", "active")
    .on("get_model_status", { model: "parakeet-tdt-0.6b", downloaded: true, sizeBytes: 1 })
    .on("get_llm_status", { binaryDownloaded: true, modelDownloaded: true, serverRunning: true })
    .on("update_settings", null)
    .on("update_dictionary", null)
    .on("update_snippets", null);
}

let store: AppStore;
beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
  store = createAppStore();
});
afterEach(() => vi.useRealTimers());

async function started(fake: FakeBridge) {
  const stop = createSettingsSync(store, fake).enable();
  await flush();
  return stop;
}

describe("SettingsSync bootstrap", () => {
  it("sends the eight loads in order and fills the store without writing anything back", async () => {
    const fake = nativeSide();
    await started(fake);
    expect(fake.commands()).toEqual([
      "get_settings",
      "get_auth_state",
      "get_history",
      "get_dictionary",
      "get_snippets",
      "get_hotkey_status",
      "get_model_status",
      "get_llm_status",
    ]);
    expect(fake.callsOf("get_model_status")[0].args).toEqual({ model: "parakeet-tdt-0.6b" });
    const s = store.getState();
    expect(s).toMatchObject({
      hotkey: "Fn",
      aiCleanup: false,
      settingsLoaded: true,
      authLoaded: true,
      hotkeyStatus: "active",
      llmReady: true,
      modelDownloaded: { "parakeet-tdt-0.6b": true },
    });
    expect(s.authState.status).toBe("authenticated");
    expect(s.dictionary).toHaveLength(1);
    expect(s.snippets).toHaveLength(1);
    vi.runAllTimers();
    await flush();
    expect(fake.commands().filter((c) => writes.includes(c))).toEqual([]);
  });

  it("writes nothing back however the answers interleave", async () => {
    const fake = nativeSide();
    for (const c of ["get_settings", "get_dictionary", "get_snippets"]) fake.hold(c);
    await started(fake);
    fake.release("get_dictionary").resolve([{ from: "a", to: "b" }]);
    await flush();
    fake.release("get_settings").resolve({ ...defaultSettings, language: "gujarati" });
    await flush();
    fake.release("get_snippets").resolve([{ trigger: "x", expansion: "y" }]);
    await flush();
    expect(store.getState()).toMatchObject({ language: "gujarati", settingsLoaded: true });
    expect(store.getState().snippets).toEqual([{ trigger: "x", expansion: "y" }]);
    expect(fake.commands().filter((c) => writes.includes(c))).toEqual([]);
  });

  it("goes on with the defaults after 2 s and still applies a late answer without writing it back", async () => {
    const fake = nativeSide();
    fake.hold("get_settings");
    await started(fake);
    expect(store.getState().authLoaded).toBe(true);
    vi.advanceTimersByTime(1999);
    expect(store.getState().settingsLoaded).toBe(false);
    vi.advanceTimersByTime(1);
    expect(store.getState()).toMatchObject({ settingsLoaded: true, hotkey: defaultSettings.hotkey });
    expect(console.error).toHaveBeenCalledWith(
      "Settings bootstrap timed out; continuing with current in-memory defaults",
    );
    vi.advanceTimersByTime(500);
    fake.release("get_settings").resolve({ ...defaultSettings, hotkey: "Fn" });
    await flush();
    expect(store.getState().hotkey).toBe("Fn");
    expect(fake.callsOf("update_settings")).toEqual([]);
  });

  it.each([
    ["an empty object", () => ({})],
    [
      "a failure",
      () => {
        throw "Failed to read settings";
      },
    ],
  ])("keeps the defaults on %s but still finishes loading", async (_name, answer) => {
    const fake = nativeSide().on("get_settings", answer);
    await started(fake);
    expect(store.getState()).toMatchObject({ settingsLoaded: true, hotkey: defaultSettings.hotkey });
  });

  it("marks the account read even when reading it fails, leaving it locked", async () => {
    const fake = nativeSide().on("get_auth_state", () => {
      throw "boom";
    });
    await started(fake);
    expect(store.getState().authLoaded).toBe(true);
    expect(store.getState().authState.status).toBe("locked");
    expect(console.error).toHaveBeenCalledWith("Failed to load auth state:", "boom");
  });

  it("runs once per page even when enabled again", async () => {
    const fake = nativeSide();
    const sync = createSettingsSync(store, fake);
    sync.enable()();
    sync.enable();
    await flush();
    expect(fake.callsOf("get_settings")).toHaveLength(1);
  });
});

describe("SettingsSync write-back", () => {
  it("sends one partial with exactly the changed keys and marks the change saved", async () => {
    const fake = nativeSide();
    await started(fake);
    store.getState().updateSettings({ toneMode: "email" });
    store.getState().updateSettings({ playSoundOnComplete: true, overlayPosition: "top" });
    await flush();
    expect(fake.callsOf("update_settings").map((c) => c.args)).toEqual([
      { partial: { toneMode: "email" } },
      { partial: { playSoundOnComplete: true, overlayPosition: "top" } },
    ]);
    expect(store.getState().settingsSaved).toBe(true);
  });

  it("sends the whole dictionary and snippet lists when they are replaced", async () => {
    const fake = nativeSide();
    await started(fake);
    store.getState().addDictionaryEntry("gonna", "going to");
    store.getState().addSnippet("addr", "1 Main St");
    await flush();
    expect(fake.callsOf("update_dictionary")[0].args).toEqual({
      entries: [
        { from: "teh", to: "the" },
        { from: "gonna", to: "going to" },
      ],
    });
    expect(fake.callsOf("update_snippets")[0].args).toEqual({
      entries: [
        { trigger: "sig", expansion: "Regards" },
        { trigger: "addr", expansion: "1 Main St" },
      ],
    });
    expect(fake.callsOf("update_settings")).toEqual([]);
  });

  it("does not write back before the settings are loaded", async () => {
    const fake = nativeSide();
    fake.hold("get_settings");
    await started(fake);
    store.getState().updateSettings({ toneMode: "email" });
    await flush();
    expect(fake.callsOf("update_settings")).toEqual([]);
  });
});

describe("SettingsSync after a refused write-back", () => {
  const refusal = "Failed to write settings: Is a directory";
  const refuse = () => {
    throw refusal;
  };

  it("names the error on the changed keys and puts back what the program holds, writing nothing", async () => {
    const fake = nativeSide().on("update_settings", refuse);
    await started(fake);
    store.getState().updateSettings({ toneMode: "email", smartFormatting: false });
    await flush();
    expect(store.getState()).toMatchObject({ toneMode: "message", smartFormatting: true, settingsSaved: false });
    expect(store.getState().saveErrors).toEqual({
      toneMode: `Not saved: ${refusal}`,
      smartFormatting: `Not saved: ${refusal}`,
    });
    expect(fake.callsOf("update_settings")).toHaveLength(1);
    expect(fake.callsOf("get_settings")).toHaveLength(2);
    expect(console.error).toHaveBeenCalledWith("Failed to sync settings:", refusal);

    // The next kept save, of another key, clears both errors: the file is written whole again.
    fake.on("update_settings", null);
    store.getState().updateSettings({ overlayPosition: "top" });
    await flush();
    expect(store.getState()).toMatchObject({ overlayPosition: "top", settingsSaved: true });
    expect(store.getState().saveErrors).toEqual({});
  });

  it("keeps an error that came from a write sent after the one kept", async () => {
    const fake = nativeSide();
    fake.hold("update_settings", 2);
    await started(fake);
    store.getState().updateSettings({ toneMode: "email" });
    store.getState().updateSettings({ smartFormatting: false });
    const [first, second] = [fake.release("update_settings"), fake.release("update_settings")];
    second.reject(refusal);
    await flush();
    first.resolve(null);
    await flush();
    expect(store.getState().saveErrors).toEqual({ smartFormatting: `Not saved: ${refusal}` });
  });

  it.each([
    [
      "dictionary",
      "update_dictionary",
      () => store.getState().addDictionaryEntry("gonna", "going to"),
      [{ from: "teh", to: "the" }],
    ],
    [
      "snippets",
      "update_snippets",
      () => store.getState().removeSnippet(0),
      [{ trigger: "sig", expansion: "Regards" }],
    ],
  ] as const)("puts the %s back as the program holds it", async (list, command, change, held) => {
    const fake = nativeSide().on(command, refuse);
    await started(fake);
    change();
    await flush();
    expect(store.getState()[list]).toEqual(held);
    expect(store.getState().saveErrors).toEqual({ [list]: `Not saved: ${refusal}` });
    expect(fake.callsOf(command)).toHaveLength(1);
  });

  it("reads again only once no write is under way, and drops a read older than a newer write", async () => {
    const fake = nativeSide();
    fake.hold("update_settings", 2);
    await started(fake);
    store.getState().updateSettings({ toneMode: "email" });
    store.getState().updateSettings({ overlayPosition: "top" });
    fake.release("update_settings").reject(refusal);
    await flush();
    expect(fake.callsOf("get_settings")).toHaveLength(1);
    expect(store.getState().toneMode).toBe("email");

    fake.hold("get_settings");
    fake.release("update_settings").resolve(null);
    await flush();
    expect(fake.pending("get_settings")).toBe(1);
    store.getState().updateSettings({ showPassiveOverlay: false });
    await flush();
    fake.on("get_settings", { ...defaultSettings, overlayPosition: "top", showPassiveOverlay: false });
    fake.release("get_settings").resolve(defaultSettings);
    await flush();
    expect(fake.callsOf("get_settings")).toHaveLength(3);
    expect(store.getState()).toMatchObject({ overlayPosition: "top", showPassiveOverlay: false, toneMode: "message" });
    expect(fake.callsOf("update_settings")).toHaveLength(3);
  });
});

describe("SettingsSync native events", () => {
  it("applies settings-changed without echoing it back, and writes the next change made here", async () => {
    const fake = nativeSide("overlay");
    await started(fake);
    fake.emit("settings-changed", { overlayPosition: "top" });
    expect(store.getState().overlayPosition).toBe("top");
    await flush();
    expect(fake.callsOf("update_settings")).toEqual([]);
    // No timer runs in between: the guard ends with the echo's own merge.
    store.getState().updateSettings({ overlayPosition: "bottom" });
    await flush();
    expect(fake.callsOf("update_settings").map((c) => c.args)).toEqual([{ partial: { overlayPosition: "bottom" } }]);
  });

  it("writes a list changed while a settings-changed echo is held back", async () => {
    const fake = nativeSide();
    await started(fake);
    fake.emit("settings-changed", { overlayPosition: "top" });
    const rule = { from: "teh", to: "the" };
    store.getState().setDictionary([rule]);
    await flush();
    expect(fake.callsOf("update_settings")).toEqual([]);
    expect(fake.callsOf("update_dictionary").map((c) => c.args)).toEqual([{ entries: [rule] }]);
  });

  it.each([[{}], [null], ["text"]])("ignores settings-changed with %j", async (payload) => {
    const fake = nativeSide();
    await started(fake);
    const before = store.getState();
    fake.emit("settings-changed", payload);
    expect(store.getState()).toBe(before);
  });

  it("follows history, hotkey status, account and language-model server events", async () => {
    const fake = nativeSide();
    await started(fake);
    const entry = { text: "hi", timestamp: "t1", wordCount: 1, durationMs: 5 };
    fake.emit("history-updated", entry);
    expect(store.getState().history).toEqual([entry]);
    fake.emit("hotkey-status", "failed");
    expect(store.getState().hotkeyStatus).toBe("failed");
    fake.emit("auth-state-changed", { ...signedIn, status: "locked" });
    expect(store.getState().authState.status).toBe("locked");
    fake.emit("llm-status", { binaryDownloaded: true, modelDownloaded: true, serverRunning: true });
    expect(store.getState().llmReady).toBe(true);
    const failed = { binaryDownloaded: true, modelDownloaded: true, serverRunning: false, startError: "exited" };
    fake.emit("llm-status", failed);
    expect(store.getState()).toMatchObject({ llmReady: false, llmStatus: failed });
    fake.emit("llm-status", { serverRunning: true });
    expect(store.getState().llmStatus).toEqual(failed);
    fake.on("get_history", []);
    fake.emit("history-changed");
    await flush();
    expect(store.getState().history).toEqual([]);
    expect(fake.callsOf("get_history")).toHaveLength(2);
  });

  it.each([
    [999, 1000, "h0"],
    [1000, 1000, "h1"],
    [1200, 1000, "h201"],
  ])("a new entry on a history of %i keeps the newest %i, from %s", async (held, kept, oldest) => {
    const entry = (i: number) => ({ text: "x", timestamp: `h${i}`, wordCount: 1, durationMs: 1 });
    const fake = nativeSide().on(
      "get_history",
      Array.from({ length: held }, (_, i) => entry(i)),
    );
    await started(fake);
    fake.emit("history-updated", entry(held));
    const history = store.getState().history;
    expect(history).toHaveLength(kept);
    expect([history[0].timestamp, history.at(-1)?.timestamp]).toEqual([oldest, `h${held}`]);
  });

  it("stops listening and writing when disabled", async () => {
    const fake = nativeSide();
    const stop = await started(fake);
    stop();
    expect(fake.listenerCount("settings-changed")).toBe(0);
    store.getState().updateSettings({ toneMode: "email" });
    await flush();
    expect(fake.callsOf("update_settings")).toEqual([]);
  });
});
