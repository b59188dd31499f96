import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../../bridge";
import { FakeBridge, flush } from "../../bridge/fake";
import { createCommandClient } from "../../commands/client";
import { appStore, createAppStore, initialFields, type AppStore } from "../../store/appStore";
import { OnboardingFlow } from "../OnboardingFlow";
import {
  cleanupProgress,
  formatElapsed,
  initialSetupView,
  llmStartTimeoutMs,
  phaseRestartsClock,
  runModelSetup,
  setupStatusText,
  speechProgress,
  type SetupView,
} from "./modelSetup";
import { onboardingSteps, stepDots } from "./steps";
import { networkUnreachableText } from "../../store/constants";

describe("onboarding steps", () => {
  it.each([
    ["mac", ["welcome", "hotkey", "permissions", "models", "privacy"]],
    ["remoteControl", ["welcome", "hotkey", "permissions", "models", "privacy"]],
    ["none", ["welcome", "hotkey", "models", "privacy"]],
  ] as const)("the permission %s gives the steps %j", (permission, steps) => {
    expect(onboardingSteps(permission)).toEqual(steps);
  });

  it("draws earlier steps as done, the current one as the pill, later ones as ahead", () => {
    expect(stepDots(4, 2)).toEqual(["done", "done", "current", "ahead"]);
  });

  it.each([
    [0, "0:00 elapsed"],
    [7, "0:07 elapsed"],
    [750, "12:30 elapsed"],
  ])("%i seconds read %s", (s, text) => expect(formatElapsed(s)).toBe(text));

  it.each([
    [50, 9, 59],
    [0, 0, 18],
    [100, 18, 100],
    [25, 5, 39],
  ])("progress %i gives %i%% of speech and %i%% of cleanup", (p, speech, cleanup) => {
    expect(speechProgress(p)).toBe(speech);
    expect(cleanupProgress(p)).toBe(cleanup);
  });

  it.each([
    ["stt", "checking", true],
    ["llm", "stt-done", true],
    ["llm-starting", "llm", false],
    ["stt", "stt", false],
    ["complete", "llm-starting", false],
  ] as const)("entering %s from %s restarts the clock: %s", (phase, previous, restarts) => {
    expect(phaseRestartsClock(phase, previous)).toBe(restarts);
  });

  it.each([
    ["checking", true, "Checking models..."],
    ["stt", true, "Downloading speech model... 9%"],
    ["stt", false, "Starting Gujarati engine..."],
    ["stt-done", true, "Basic transcription is ready!"],
    ["stt-done", false, "Gujarati engine is warm!"],
    ["llm", false, "Downloading Smart Cleanup... 9%"],
    ["llm-starting", true, "Starting Smart Cleanup..."],
  ] as const)("phase %s (English %s) reads %j", (phase, english, text) => {
    const view = { ...initialSetupView, phase, progress: 9, stage: "Starting Gujarati engine..." };
    expect(setupStatusText(view, english)).toBe(text);
  });
});

interface Native {
  llm?: [boolean, boolean];
  indic?: { ready: boolean; serverRunning: boolean };
  failing?: string[];
  /** Commands that fail with the given text. */
  errors?: Record<string, string>;
  held?: string[];
  /** The speech model is on disk though the store has not seen it (placed by hand). */
  speechPlaced?: boolean;
}

// Runs the model setup against a fake native side; returns the views it went through.
async function setup(language: string, speechOnDisk: boolean, native: Native = {}) {
  const store: AppStore = createAppStore();
  store.getState().updateSettings({ language });
  if (speechOnDisk) store.getState().markModelDownloaded("parakeet-tdt-0.6b");
  const [binary, model] = native.llm ?? [false, false];
  const fake = new FakeBridge()
    .on("get_llm_status", { binaryDownloaded: binary, modelDownloaded: model, serverRunning: false })
    .on("get_indic_dev_status", {
      ...(native.indic ?? { ready: false, serverRunning: false }),
      engineStatus: "idle",
      engineMessage: "m",
    })
    .on("get_model_status", (args: Record<string, unknown> | undefined) => ({
      ...args,
      downloaded: native.speechPlaced ?? false,
      sizeBytes: 0,
    }))
    .on("download_model", () => {
      fake.emit("model-download-progress", 50);
      return null;
    })
    .on("download_llm", () => {
      fake.emit("llm-download-progress", 50);
      return null;
    })
    .on("prepare_indic_dev_runtime", () => {
      fake.emit("indic-dev-prepare-status", "Installing packages...");
      fake.emit("indic-dev-prepare-progress", 50);
      return null;
    })
    .on("start_llm", null)
    .on("stop_llm", null);
  const errors = { ...Object.fromEntries((native.failing ?? []).map((c) => [c, `${c} failed`])), ...native.errors };
  for (const [c, text] of Object.entries(errors))
    fake.on(c, () => {
      throw text;
    });
  for (const c of native.held ?? []) fake.hold(c);
  const timers: (() => void)[] = [];
  let view: SetupView = initialSetupView;
  const views: SetupView[] = [];
  const done = runModelSetup({
    client: createCommandClient(fake),
    store,
    update: (patch) => views.push((view = { ...view, ...patch })),
    setTimer: (fn) => timers.push(fn),
    clearTimer: () => {},
  });
  return { store, fake, views, done, timers, last: () => view };
}

describe("model setup", () => {
  beforeEach(() => vi.spyOn(console, "error").mockImplementation(() => {}));

  it.each<[string, boolean, Native, string[]]>([
    ["english", true, { llm: [true, true] }, ["get_llm_status"]],
    [
      "gujarati",
      false,
      { llm: [true, true], indic: { ready: true, serverRunning: true } },
      ["get_llm_status", "get_indic_dev_status"],
    ],
  ])("%s with everything present is complete at once", async (language, speech, native, commands) => {
    const s = await setup(language, speech, native);
    await s.done;
    expect(s.views).toEqual([{ ...initialSetupView, phase: "complete", progress: 100 }]);
    expect(s.fake.commands()).toEqual(commands);
  });

  it("English from nothing: speech download, cleanup download, Smart Cleanup on and started", async () => {
    const s = await setup("english", false);
    await s.done;
    expect(s.views.map((v) => [v.phase, v.progress])).toEqual([
      ["stt", 0],
      ["stt", 9],
      ["stt-done", 18],
      ["llm", 18],
      ["llm", 59],
      ["llm-starting", 100],
      ["complete", 100],
    ]);
    expect(s.fake.callsOf("download_model")[0].args).toEqual({ model: "parakeet-tdt-0.6b" });
    expect(s.store.getState()).toMatchObject({
      aiCleanup: true,
      llmReady: true,
      modelDownloaded: { "parakeet-tdt-0.6b": true },
    });
    expect(s.fake.listenerCount("model-download-progress") + s.fake.listenerCount("llm-download-progress")).toBe(0);
  });

  it("English finds a speech model placed by hand and downloads only Smart Cleanup", async () => {
    const s = await setup("english", false, { speechPlaced: true });
    await s.done;
    expect(s.fake.callsOf("download_model")).toEqual([]);
    expect(s.fake.callsOf("download_llm")).toHaveLength(1);
    expect(s.store.getState().modelDownloaded).toEqual({ "parakeet-tdt-0.6b": true });
    expect(s.last()).toMatchObject({ phase: "complete", progress: 100 });
  });

  it("Gujarati with the runtime ready but its server stopped starts the engine at 10%", async () => {
    const s = await setup("gujarati", false, { llm: [true, true], indic: { ready: true, serverRunning: false } });
    await s.done;
    expect(s.views[0]).toMatchObject({ phase: "stt", progress: 10, stage: "Starting Gujarati engine..." });
    expect(s.views.map((v) => v.stage)).toContain("Installing packages...");
    expect(s.last()).toMatchObject({ phase: "complete", progress: 100 });
    expect(s.store.getState()).toMatchObject({
      indicDevReady: true,
      indicEngineStatus: "ready",
      indicEngineMessage: "Gujarati engine is warm.",
    });
  });

  it.each([
    [
      "gujarati",
      "prepare_indic_dev_runtime",
      "Gujarati runtime setup failed. Open Settings and prepare the Gujarati runtime again.",
      "error",
    ],
    ["english", "download_model", "Download failed. Please check your internet connection.", "idle"],
    ["english", "get_llm_status", "Download failed. Please check your internet connection.", "idle"],
  ])("%s with %s failing ends in the error box", async (language, failing, error, engine) => {
    const s = await setup(language, false, { failing: [failing] });
    await s.done;
    expect(s.last()).toMatchObject({ phase: "error", error });
    expect(s.store.getState().indicEngineStatus).toBe(engine);
  });

  it("a failed cleanup download offers basic transcription, with Smart Cleanup left as it was", async () => {
    const s = await setup("english", true, { failing: ["download_llm"] });
    s.store.getState().updateSettings({ aiCleanup: false });
    await s.done;
    expect(s.last()).toMatchObject({ phase: "stt-done", cleanupFailed: true, cleanupError: null });
    expect(s.store.getState().aiCleanup).toBe(false);
    expect(s.fake.commands()).not.toContain("start_llm");
  });

  it.each([
    ["download_model", "Failed to download model: Could not resolve host: models.example", "error"],
    [
      "download_llm",
      "Download failed: Failed to connect to hub.example port 443: Couldn't connect to server",
      "stt-done",
    ],
  ])("offline, %s says the network is unreachable", async (failing, text, phase) => {
    const s = await setup("english", failing === "download_llm", { errors: { [failing]: text } });
    await s.done;
    const said = phase === "error" ? s.last().error : s.last().cleanupError;
    expect(s.last().phase).toBe(phase);
    expect(said).toBe(networkUnreachableText);
  });

  it("a cleanup engine that cannot be installed says what to install", async () => {
    const sentence = "Smart Cleanup needs the llama-server program: install llama.cpp so that llama-server is on PATH.";
    const s = await setup("english", true, { errors: { download_llm: sentence } });
    await s.done;
    expect(s.last()).toMatchObject({ phase: "stt-done", cleanupFailed: true, cleanupError: sentence });
  });

  it("a cleanup server that does not start within 30 s is stopped, also once its late start answers", async () => {
    const s = await setup("english", true, { held: ["start_llm"] });
    await flush();
    expect(s.last().phase).toBe("llm-starting");
    s.timers.at(-1)!();
    await s.done;
    expect(s.last().phase).toBe("complete");
    expect(s.store.getState()).toMatchObject({ llmReady: false, aiCleanup: true });
    expect(s.fake.callsOf("stop_llm")).toHaveLength(1);
    s.fake.release("start_llm").resolve(null);
    await flush();
    expect(s.fake.callsOf("stop_llm")).toHaveLength(2);
    expect(llmStartTimeoutMs).toBe(30_000);
  });
});

describe("OnboardingFlow", () => {
  let fake: FakeBridge;
  beforeEach(() => {
    appStore.setState(initialFields());
    appStore.getState().markModelDownloaded("parakeet-tdt-0.6b");
    fake = new FakeBridge()
      .on("get_llm_status", { binaryDownloaded: true, modelDownloaded: true, serverRunning: false })
      .on("get_model_status", (args: Record<string, unknown> | undefined) => ({
        ...args,
        downloaded: false,
        sizeBytes: 0,
      }));
    setBridge(fake);
  });
  afterEach(() => {
    cleanup();
    setBridge(null);
    vi.useRealTimers();
  });

  it("on Linux goes from the hotkey step to the models, moves on 2 s after they are ready, and finishes", async () => {
    vi.useFakeTimers();
    render(<OnboardingFlow />);
    const step = () => document.querySelector("[data-screen]")!.getAttribute("data-step");
    expect(screen.getByTestId("step-dots").children).toHaveLength(4);
    fireEvent.click(screen.getByRole("button", { name: "Get Started" }));
    expect(screen.getByText("Win")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    expect(step()).toBe("models");
    await act(flush);
    expect(screen.getByText("All models ready")).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(2000));
    expect(step()).toBe("privacy");
    fireEvent.click(screen.getByRole("switch"));
    expect(appStore.getState().helpImprove).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    expect(appStore.getState().onboardingComplete).toBe(true);
  });

  it("where the program asks the desktop's consent, the permissions step asks it and waits for an answer", async () => {
    fake.on("get_accessibility_kind", "remoteControl").on("request_accessibility_permission", null);
    let granted = false;
    fake.on("check_accessibility_permission", () => granted);
    fake.hold("request_accessibility_permission");
    render(<OnboardingFlow />);
    await act(flush);
    const step = () => document.querySelector("[data-screen]")!.getAttribute("data-step");
    expect(screen.getByTestId("step-dots").children).toHaveLength(5);
    fireEvent.click(screen.getByRole("button", { name: "Get Started" }));
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    expect(step()).toBe("permissions");
    await act(flush);
    expect(screen.getByText(/Allow Remote Interaction/)).toBeTruthy();
    expect(screen.queryByText("Microphone")).toBeNull();
    const continueButton = () => screen.getByRole<HTMLButtonElement>("button", { name: "Continue" });
    expect(continueButton().disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Allow" }));
    const waiting = screen.getByRole<HTMLButtonElement>("button", { name: "Answer GNOME's dialog" });
    expect(waiting.disabled).toBe(true);
    granted = true;
    await act(async () => {
      fake.release("request_accessibility_permission").resolve(null);
      await flush();
    });
    expect(screen.queryByRole("button", { name: "Allow" })).toBeNull();
    expect(continueButton().disabled).toBe(false);
    expect(fake.callsOf("request_accessibility_permission")).toHaveLength(1);
    expect(fake.callsOf("request_mic_permission")).toHaveLength(0);
    fireEvent.click(continueButton());
    expect(step()).toBe("models");
  });

  it("Retry after a failed model download runs that download again, in place", async () => {
    appStore.setState(initialFields());
    let attempts = 0;
    fake
      .on("download_model", () => {
        attempts += 1;
        if (attempts === 1) throw "Failed to download model: Could not resolve host: models.example";
        return null;
      })
      .on("download_llm", null)
      .on("start_llm", null);
    render(<OnboardingFlow />);
    fireEvent.click(screen.getByRole("button", { name: "Get Started" }));
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    await act(flush);
    expect(screen.getByText(networkUnreachableText)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await act(flush);
    expect(attempts).toBe(2);
    expect(document.querySelector("[data-screen]")!.getAttribute("data-step")).toBe("models");
    expect(screen.getByText("All models ready")).toBeTruthy();
  });

  it("captures a new hotkey from the keyboard and writes it to the store", async () => {
    render(<OnboardingFlow />);
    fireEvent.click(screen.getByRole("button", { name: "Get Started" }));
    fireEvent.click(screen.getByRole("button", { name: "Change shortcut" }));
    expect(screen.getByText("Press keys one at a time...")).toBeTruthy();
    for (const code of ["ControlLeft", "AltLeft", "KeyD"]) fireEvent.keyDown(window, { code });
    fireEvent.click(screen.getByRole("button", { name: "Set hotkey" }));
    expect(appStore.getState().hotkey).toBe("ControlLeft+Alt+KeyD");
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toContain("Change shortcut");
  });
});
