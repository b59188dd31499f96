import { describe, expect, it } from "vitest";
import type { TranscriptionEntry } from "../../store/types";
import {
  badgeText,
  durationText,
  exportFileName,
  exportText,
  hintText,
  parsePrescription,
  prescriptionSummary,
  relativeTime,
  speechWord,
  statusCard,
  timeline,
  upkeepSelection,
  visibleEntries,
} from "./workspace";

const entry = (timestamp: string, text = "t", wordCount = 1): TranscriptionEntry => ({
  text,
  timestamp,
  wordCount,
  durationMs: 1,
  speechDurationMs: 0,
  wasCleanedUp: false,
});

describe("workspace", () => {
  it("orders the timeline newest first and keeps each timestamp once", () => {
    const list = [
      entry("2026-03-01T10:00:00.000+00:00", "old"),
      entry("2026-03-02T10:00:00.000+00:00", "new"),
      entry("2026-03-02T11:00:00.000+01:00", "same time, other text"),
      entry("2026-03-02T10:00:00.000+00:00", "duplicate"),
    ];
    expect(timeline(list).map((e) => e.text)).toEqual(["new", "same time, other text", "old"]);
  });

  it("keeps a visible selection, falls back to the newest, and clears on an empty list", () => {
    const list = [entry("b"), entry("a")];
    expect(upkeepSelection(list, "a")).toBe("a");
    expect(upkeepSelection(list, "gone")).toBe("b");
    expect(upkeepSelection(list, null)).toBe("b");
    expect(upkeepSelection([], "a")).toBeNull();
    expect(visibleEntries([entry("x", "Hello there"), entry("y", "bye")], " hello ").map((e) => e.timestamp)).toEqual([
      "x",
    ]);
  });

  const now = Date.parse("2026-03-20T12:00:00Z");
  const ago = (s: number) => new Date(now - s * 1000).toISOString();
  it.each([
    [-30, "just now"],
    [59, "just now"],
    [60, "1 min ago"],
    [59 * 60, "59 min ago"],
    [3600, "1 hour ago"],
    [23 * 3600, "23 hours ago"],
    [24 * 3600, "1 day ago"],
    [6 * 86400, "6 days ago"],
    [7 * 86400, "Mar 13"],
  ])("%i s ago reads %s", (seconds, text) => {
    expect(relativeTime(ago(seconds), now)).toBe(text);
  });

  it.each([
    [59_499, "59s"],
    [59_500, "1m"],
    [61_000, "1m 1s"],
    [0, "0s"],
    [-500, "0s"],
    [3_725_000, "62m 5s"],
  ])("%i ms reads %s", (ms, text) => expect(durationText(ms)).toBe(text));

  it.each([
    ['{"advice":[],"medications":[]}', "Prescription draft", 0, []],
    ['{"medications":[]}', null, 0, []],
    ['{"advice":[], "medications": {}}', null, 0, []],
    ["null", null, 0, []],
    ["plain words", null, 0, []],
    ['{"advice":["rest",3],"medications":[5]}', "Prescription draft", 1, ["rest"]],
    ['{"advice":[],"medications":[{"dosage":"5 mg"},{"name":"B"},{}]}', "3 medications • 5 mg", 3, []],
    [
      '{"advice":[],"medications":[{"name":"Amoxicillin","dosage":"500 mg","form":"capsule","x":1}]}',
      "Amoxicillin 500 mg capsule",
      1,
      [],
    ],
    ['{"advice":[],"medications":[{},{}]}', "2 medications • Prescription draft", 2, []],
  ])("text %s: summary %j, %i medications, advice %j", (text, summary, count, advice) => {
    const draft = parsePrescription(text);
    if (summary === null) return expect(draft).toBeNull();
    expect(prescriptionSummary(draft!)).toBe(summary);
    expect(draft!.medications).toHaveLength(count);
    expect(draft!.advice).toEqual(advice);
  });

  it("normalises a medication that is not an object to seven empty fields", () => {
    expect(parsePrescription('{"advice":[],"medications":[5]}')!.medications[0]).toEqual({
      name: "",
      dosage: "",
      form: "",
      frequency: "",
      schedule: "",
      duration: "",
      instructions: "",
    });
  });

  it("exports every entry newest first with separators, and names the file by the UTC date", () => {
    const text = exportText([entry("t2", "second\nline", 2), entry("t1", "one", 1)], (t) => `at ${t}`);
    expect(text).toBe("[at t2] (2 words)\nsecond\nline\n\n---\n\n[at t1] (1 word)\none\n");
    expect(exportFileName(new Date("2026-03-05T23:30:00-05:00"))).toBe("bransel-flow-history-2026-03-06.txt");
  });

  const english = {
    language: "english",
    indicDevReady: false,
    indicEngineStatus: "idle",
    model: "m",
    modelDownloaded: {},
  };
  const ready = { ...english, modelDownloaded: { m: true as const } };
  const guj = { ...english, language: "gujarati" };
  it.each([
    [{ ...guj, indicEngineStatus: "ready" }, "Gujarati warm"],
    [{ ...guj, indicEngineStatus: "starting", indicDevReady: true }, "Starting engine"],
    [{ ...guj, indicDevReady: true }, "Runtime downloaded"],
    [guj, "Setup needed"],
    [ready, "Ready"],
    [english, "Setup needed"],
  ])("speech word of %j is %s", (state, word) => expect(speechWord(state)).toBe(word));

  const extra = { aiCleanup: true, llmDownloaded: true, toneMode: "message" };
  it.each([
    [{ ...guj, ...extra, indicEngineStatus: "ready" }, "Gujarati mode is using the warm local IndicConformer runtime."],
    [
      { ...guj, ...extra, indicDevReady: true },
      "Gujarati runtime is downloaded. Start the engine in Settings if you want it warm before dictation.",
    ],
    [{ ...guj, ...extra }, "Prepare the Gujarati runtime in Settings before dictation starts."],
    [
      { ...ready, ...extra, llmDownloaded: false },
      "Download the Smart Cleanup model in Settings to enable polished output.",
    ],
    [
      { ...ready, ...extra, toneMode: "prescription" },
      "Prescription mode formats dictated medication orders into a structured prescription draft " +
        "without inventing missing details.",
    ],
    [{ ...ready, ...extra }, "The workspace is using live data from your local app state."],
    [{ ...english, ...extra, llmDownloaded: false }, "Download the speech model in Settings before dictation starts."],
  ])("hint of %j", (state, text) => expect(hintText(state)).toBe(text));
});

describe("main shell", () => {
  it.each([
    [0, null],
    [-1, null],
    [1, "1"],
    [99, "99"],
    [100, "99+"],
    [1500, "99+"],
  ])("badge of %i is %j", (n, text) => expect(badgeText(n)).toBe(text));

  const base = {
    language: "english",
    indicDevReady: false,
    indicEngineStatus: "idle",
    model: "m",
    modelDownloaded: {},
    indicEngineMessage: "msg",
    languageLabel: "English · Parakeet",
  };
  it.each([
    [{ ...base, indicEngineStatus: "starting" }, "Finish speech setup", "English · Parakeet", "Setup", "starting"],
    [
      { ...base, modelDownloaded: { m: true as const }, languageLabel: null },
      "Ready to dictate",
      "Speech path",
      "Ready",
      "ready",
    ],
    [
      { ...base, language: "gujarati", indicEngineStatus: "ready", indicDevReady: true },
      "Gujarati engine warm",
      "msg",
      "Warm",
      "ready",
    ],
    [
      { ...base, language: "gujarati", indicEngineStatus: "starting" },
      "Starting Gujarati engine",
      "msg",
      "Starting",
      "starting",
    ],
    [
      { ...base, language: "gujarati", indicDevReady: true },
      "Gujarati runtime downloaded",
      "msg",
      "Downloaded",
      "setup",
    ],
    [{ ...base, language: "gujarati" }, "Finish Gujarati setup", "msg", "Setup", "setup"],
  ])("status card of %j", (state, title, detail, speech, tone) => {
    expect(statusCard(state)).toEqual({ title, detail, speech, tone });
  });
});
