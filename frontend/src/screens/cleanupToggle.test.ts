import { beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBridge, flush } from "../bridge/fake";
import { createCommandClient } from "../commands/client";
import { createAppStore, type AppStore } from "../store/appStore";
import { CleanupToggle } from "./cleanupToggle";

describe("CleanupToggleController", () => {
  let store: AppStore;
  beforeEach(() => {
    store = createAppStore();
    vi.spyOn(console, "error").mockImplementation(() => {});
  });

  function controller(llm: { binaryDownloaded: boolean; modelDownloaded: boolean } | "fails", serverRunning = false) {
    const fake = new FakeBridge().on("start_llm", null).on("stop_llm", null);
    fake.on("get_llm_status", () => {
      if (llm === "fails") throw "auth_required";
      return { ...llm, serverRunning };
    });
    store.getState().setLlmReady(serverRunning);
    const states: boolean[] = [];
    const toggle = new CleanupToggle(store, createCommandClient(fake), (starting) => states.push(starting));
    return { fake, toggle, states };
  }

  const both = { binaryDownloaded: true, modelDownloaded: true };

  it("starts the server when switched on with the model present and the server stopped", async () => {
    const { fake, toggle, states } = controller(both);
    await toggle.load();
    await toggle.toggle(true);
    expect(fake.commands()).toEqual(["get_llm_status", "start_llm"]);
    expect(states).toEqual([true, false]);
    expect(store.getState()).toMatchObject({ aiCleanup: true, llmReady: true });
  });

  it.each([
    ["the model missing", { binaryDownloaded: true, modelDownloaded: false }, false, true],
    ["the status unreadable", "fails" as const, false, true],
    ["the server already running", both, true, true],
    ["the server stopped", both, false, false],
  ])("changes only the setting with %s", async (_name, llm, running, on) => {
    const { fake, toggle } = controller(llm, running);
    store.getState().updateSettings({ aiCleanup: !on });
    await toggle.load();
    await toggle.toggle(on);
    expect(fake.commands()).toEqual(["get_llm_status"]);
    expect(store.getState().aiCleanup).toBe(on);
  });

  it("stops a running server when switched off", async () => {
    const { fake, toggle } = controller(both, true);
    await toggle.toggle(false);
    expect(fake.commands()).toEqual(["stop_llm"]);
    expect(store.getState()).toMatchObject({ aiCleanup: false, llmReady: false });
  });

  it("keeps the setting and the server state when the start fails", async () => {
    const { fake, toggle, states } = controller(both);
    fake.on("start_llm", () => {
      throw "session_expired";
    });
    await toggle.load();
    await toggle.toggle(true);
    expect(store.getState()).toMatchObject({ aiCleanup: true, llmReady: false });
    expect(states.at(-1)).toBe(false);
    expect(console.error).toHaveBeenCalledWith("Failed to start LLM:", "session_expired");
  });

  it("starts the server after the page marks the model downloaded", async () => {
    const { fake, toggle } = controller({ binaryDownloaded: false, modelDownloaded: false });
    await toggle.load();
    toggle.markDownloaded();
    await toggle.toggle(true);
    await flush();
    expect(fake.commands()).toEqual(["get_llm_status", "start_llm"]);
  });
});
