import { describe, expect, it } from "vitest";
import { createAppStore } from "./appStore";
import { defaultSettings, errorEntryFor, markerFor, startErrorMapping, stopErrorMapping } from "./constants";

describe("AppStore", () => {
  it("starts from the defaults, signed out, with nothing loaded", () => {
    const s = createAppStore().getState();
    for (const [key, value] of Object.entries(defaultSettings))
      expect(s[key as keyof typeof defaultSettings]).toBe(value);
    expect(Object.keys(defaultSettings)).toHaveLength(17);
    expect(s.status).toBe("idle");
    expect(s.authState).toEqual({
      status: "locked",
      userId: null,
      email: null,
      deviceId: "",
      sessionId: null,
      entitlementStatus: "inactive",
      expiresAt: null,
    });
    expect([s.settingsLoaded, s.authLoaded, s.llmReady, s.indicDevReady]).toEqual([false, false, false, false]);
    expect(s.indicEngineMessage).toBe("Prepare Gujarati runtime to enable local dictation.");
  });

  it("addresses list entries by position and history entries by timestamp, always with new lists", () => {
    const store = createAppStore();
    const s = () => store.getState();
    s().addDictionaryEntry("teh", "the");
    s().addDictionaryEntry("teh", "the");
    s().addDictionaryEntry("gonna", "going to");
    const before = s().dictionary;
    s().removeDictionaryEntry(1);
    expect(s().dictionary).not.toBe(before);
    expect(s().dictionary).toEqual([
      { from: "teh", to: "the" },
      { from: "gonna", to: "going to" },
    ]);

    s().setSnippets([
      { trigger: "sig", expansion: "A" },
      { trigger: "sig", expansion: "A" },
    ]);
    s().updateSnippet(1, "sig", "B");
    expect(s().snippets).toEqual([
      { trigger: "sig", expansion: "A" },
      { trigger: "sig", expansion: "B" },
    ]);
    s().removeSnippet(0);
    expect(s().snippets).toEqual([{ trigger: "sig", expansion: "B" }]);

    const entry = (timestamp: string) => ({
      text: "x",
      timestamp,
      wordCount: 1,
      durationMs: 1,
      speechDurationMs: 0,
      wasCleanedUp: false,
    });
    s().setHistory([entry("t1"), entry("t2"), entry("t1")]);
    s().removeHistoryEntry("t1");
    expect(s().history.map((e) => e.timestamp)).toEqual(["t2"]);
  });

  it("marks downloaded models one by one, keeping the ones already marked", () => {
    const store = createAppStore();
    store.getState().markModelDownloaded("a");
    store.getState().markModelDownloaded("b");
    expect(store.getState().modelDownloaded).toEqual({ a: true, b: true });
  });

  it("clears the error marker on every status change and keeps untouched fields", () => {
    const store = createAppStore();
    store.getState().setWordCount(4);
    store.getState().setError("mic_not_found");
    expect(store.getState()).toMatchObject({ status: "error", errorType: "mic_not_found", wordCount: 4 });
    store.getState().setStatus("error");
    expect(store.getState().errorType).toBeNull();
  });

  it("calls subscribers synchronously with the new and previous state", () => {
    const store = createAppStore();
    const seen: [boolean, boolean][] = [];
    store.subscribe((next, prev) => seen.push([next.aiCleanup, prev.aiCleanup]));
    store.getState().updateSettings({ aiCleanup: false });
    expect(seen).toEqual([[false, true]]);
  });
});

describe("error mappings", () => {
  it.each([
    ["start", "auth_required", "auth_required"],
    ["start", "session_expired", "session_expired"],
    ["start", "model_not_loaded", "model_not_loaded"],
    ["start", "Failed: mic_not_found (device gone)", "mic_not_found"],
    ["start", "mic_permission", "mic_permission"],
    ["start", "Already recording", "unknown"],
    ["start", "session_expired then auth_required", "auth_required"],
    ["stop", "transcription_failed", "transcription_failed"],
    ["stop", "injection_failed", "injection_failed"],
    ["stop", "mic_disconnected", "unknown"],
    ["stop", "model_not_loaded", "unknown"],
    ["stop", "indic_dev_not_ready: python missing", "unknown"],
    ["stop", "accessibility_denied", "accessibility_denied"],
  ])("%s failure %j shows %s", (which, text, marker) => {
    expect(markerFor(text, which === "start" ? startErrorMapping : stopErrorMapping)).toBe(marker);
  });

  it("finds the catalogue entry of a marker, and the unknown entry otherwise", () => {
    expect(errorEntryFor("mic_permission")).toEqual({ title: "Couldn't access microphone", action: "os_settings" });
    expect(errorEntryFor(null).title).toBe("Something went wrong");
    expect(errorEntryFor("mic_disconnected").title).toBe("Something went wrong");
    expect(errorEntryFor("toString").title).toBe("Something went wrong");
  });
});
