import { describe, expect, it } from "vitest";
import { cleanupLines, cleanupState, cleanupWords, type CleanupInputs, type CleanupState } from "./cleanupStatus";
import type { LlmStatus } from "../store/types";

const none: LlmStatus = {
  binaryDownloaded: false,
  modelDownloaded: false,
  serverRunning: false,
  serverStarting: false,
  startError: null,
};
const engine: LlmStatus = { ...none, binaryDownloaded: true };
const both: LlmStatus = { ...engine, modelDownloaded: true };
const on = { aiCleanup: true, llmReady: false };

describe("cleanupState", () => {
  it.each<[string, CleanupInputs, CleanupState]>([
    ["switched off, whatever runs", { aiCleanup: false, llmReady: true, llmStatus: both }, "off"],
    ["off with nothing installed", { aiCleanup: false, llmReady: false, llmStatus: none }, "off"],
    ["the status not read yet", { ...on, llmStatus: null }, "checking"],
    ["no engine and no model", { ...on, llmStatus: none }, "engine-missing"],
    ["no engine, a model", { ...on, llmStatus: { ...none, modelDownloaded: true } }, "engine-missing"],
    ["an engine without its model", { ...on, llmStatus: engine }, "model-needed"],
    ["a start under way natively", { ...on, llmStatus: { ...both, serverStarting: true } }, "starting"],
    ["a start sent from this page", { ...on, llmStatus: both, cleanupStarting: true }, "starting"],
    ["a start before the status is read", { ...on, llmStatus: null, cleanupStarting: true }, "starting"],
    ["running", { ...on, llmReady: true, llmStatus: { ...both, serverRunning: true } }, "active"],
    ["running, told by the page's own start", { ...on, llmReady: true, llmStatus: null }, "active"],
    ["the last start failed", { ...on, llmStatus: { ...both, startError: "llama-server exited" } }, "failed"],
    [
      "a new start after a failure",
      { ...on, llmStatus: { ...both, serverStarting: true, startError: null } },
      "starting",
    ],
    ["installed, not started", { ...on, llmStatus: { ...both, startError: null } }, "stopped"],
  ])("%s", (_case, inputs, state) => expect(cleanupState(inputs)).toBe(state));

  it("says Starting only while a start runs, and names what is missing otherwise", () => {
    expect(Object.entries(cleanupWords).filter(([, word]) => word.includes("Start"))).toEqual([
      ["starting", "Starting"],
    ]);
    expect(cleanupWords["engine-missing"]).toBe("Engine not installed");
    expect(cleanupLines["model-needed"]).toContain("Model needed");
    expect(cleanupLines.starting).toBe("Starting local cleanup engine");
  });
});
