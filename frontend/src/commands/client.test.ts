import { describe, expect, it } from "vitest";
import { FakeBridge, flush } from "../bridge/fake";
import { createCommandClient, playCompletionSound } from "./client";

describe("CommandClient", () => {
  it("sends each command with exactly its argument object", async () => {
    const fake = new FakeBridge();
    for (const c of [
      "update_settings",
      "get_model_status",
      "update_dictionary",
      "update_snippets",
      "delete_history_entry",
      "start_recording",
    ])
      fake.on(c, null);
    const client = createCommandClient(fake);
    await client.updateSettings({ hotkey: "Fn" });
    await client.getModelStatus("parakeet-tdt-0.6b");
    await client.updateDictionary([{ from: "a", to: "b" }]);
    await client.updateSnippets([]);
    await client.deleteHistoryEntry("2024-01-01T00:00:00.000+00:00");
    await client.startRecording();
    expect(fake.calls).toEqual([
      { command: "update_settings", args: { partial: { hotkey: "Fn" } } },
      { command: "get_model_status", args: { model: "parakeet-tdt-0.6b" } },
      { command: "update_dictionary", args: { entries: [{ from: "a", to: "b" }] } },
      { command: "update_snippets", args: { entries: [] } },
      { command: "delete_history_entry", args: { timestamp: "2024-01-01T00:00:00.000+00:00" } },
      { command: "start_recording", args: undefined },
    ]);
  });

  it("rejects with the command's error text unchanged", async () => {
    const fake = new FakeBridge().on("stop_recording", () => {
      throw "transcription_failed";
    });
    await expect(createCommandClient(fake).stopRecording()).rejects.toBe("transcription_failed");
  });

  it("subscribes to progress before sending and unsubscribes once settled, also on failure", async () => {
    const fake = new FakeBridge();
    fake.hold("download_model");
    const progress: number[] = [];
    const done = createCommandClient(fake).downloadModel("parakeet-tdt-0.6b", (p) => progress.push(p));
    await flush();
    expect(fake.listenerCount("model-download-progress")).toBe(1);
    expect(fake.commands()).toEqual(["download_model"]);
    fake.emit("model-download-progress", 42);
    fake.release("download_model").reject("Download failed with status: 404");
    await expect(done).rejects.toBe("Download failed with status: 404");
    expect(fake.listenerCount("model-download-progress")).toBe(0);
    expect(progress).toEqual([42]);
  });

  it("passes status texts and engine messages to the runtime preparation's status callback", async () => {
    const fake = new FakeBridge();
    fake.hold("prepare_indic_dev_runtime");
    const seen: (string | number)[] = [];
    const done = createCommandClient(fake).prepareIndicDevRuntime(
      (p) => seen.push(p),
      (s) => seen.push(s),
    );
    await flush();
    fake.emit("indic-dev-prepare-progress", 10);
    fake.emit("indic-dev-prepare-status", "Installing packages");
    fake.emit("indic-dev-engine-state", { status: "starting", message: "Starting engine" });
    fake.release("prepare_indic_dev_runtime").resolve(null);
    await done;
    expect(seen).toEqual([10, "Installing packages", "Starting engine"]);
    for (const e of ["indic-dev-prepare-progress", "indic-dev-prepare-status", "indic-dev-engine-state"])
      expect(fake.listenerCount(e)).toBe(0);
  });

  it("subscribes to nothing without a callback", async () => {
    const fake = new FakeBridge().on("download_llm", null);
    await createCommandClient(fake).downloadLlm();
    expect(fake.listenerCount("llm-download-progress")).toBe(0);
  });

  it("plays the completion sound without surfacing a failure", async () => {
    const fake = new FakeBridge().on("play_completion_sound", () => {
      throw "no output device";
    });
    expect(() => playCompletionSound(fake)).not.toThrow();
    await flush();
    expect(fake.commands()).toEqual(["play_completion_sound"]);
  });
});
