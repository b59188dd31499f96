import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBridge, flush } from "../../../bridge/fake";
import { createCommandClient } from "../../../commands/client";
import { createAppStore, lockedAuthState, type AppStore } from "../../../store/appStore";
import { cleanupEngineMissingPrefix } from "../../../store/constants";
import { accessibilityPollMs, pollAccessibility } from "./accessibility";
import { levelPollMs, MicTest, watchAudioInput, type MicTestState } from "./audio";
import {
  downloadCleanupModel,
  downloadSpeechModel,
  gujaratiIdle,
  prepareGujarati,
  type GujaratiPreparation,
} from "./models";
import { signOut } from "./session";
import { downloadFailedText, gujaratiFailedText, permissionBanner } from "./texts";

const fail = (text: string) => () => {
  throw text;
};

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const advance = async (ms: number) => {
  vi.advanceTimersByTime(ms);
  await flush();
};

describe("MicTest", () => {
  function harness() {
    const fake = new FakeBridge();
    fake.hold("test_microphone");
    const played: number[][] = [];
    let endPlayback = () => {};
    const states: MicTestState[] = [];
    const test = new MicTest(
      {
        client: createCommandClient(fake),
        play: (wav) => {
          played.push(wav);
          return new Promise((resolve) => (endPlayback = resolve));
        },
      },
      (state) => states.push(state),
    );
    const countdowns = () => states.filter((s) => s.phase === "recording").map((s) => s.countdown);
    return { fake, test, states, played, countdowns, endPlayback: () => endPlayback() };
  }

  it("counts down a second apart, stays at 0 until the recording comes, plays it, then is idle again", async () => {
    const h = harness();
    const run = h.test.run();
    await advance(999);
    expect(h.countdowns()).toEqual([3]);
    await advance(1);
    await advance(1000);
    await advance(1000);
    await advance(5000);
    expect(h.countdowns()).toEqual([3, 2, 1, 0]);
    expect(h.played).toEqual([]);

    h.fake.release("test_microphone").resolve([82, 73, 70, 70]);
    await flush();
    expect(h.test.state.phase).toBe("playing");
    expect(h.played).toEqual([[82, 73, 70, 70]]);
    h.endPlayback();
    await run;
    expect(h.states.map((s) => s.phase).filter((p, i, all) => p !== all[i - 1])).toEqual([
      "recording",
      "playing",
      "idle",
    ]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("answered early, stops the countdown where it was", async () => {
    const h = harness();
    const run = h.test.run();
    await advance(1000);
    h.fake.release("test_microphone").resolve([1]);
    await flush();
    await advance(3000);
    expect(h.countdowns()).toEqual([3, 2]);
    h.endPlayback();
    await run;
  });

  it("goes back to idle without playing when the recording fails", async () => {
    const h = harness();
    const run = h.test.run();
    await advance(1000);
    h.fake.release("test_microphone").reject("session_expired");
    await run;
    expect(h.test.state.phase).toBe("idle");
    expect(h.played).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("reports nothing once disposed, also when the recording answers later", async () => {
    const h = harness();
    const run = h.test.run();
    await advance(1000);
    const seen = h.states.length;
    h.test.dispose();
    expect(vi.getTimerCount()).toBe(0);
    h.fake.release("test_microphone").resolve([1]);
    await flush();
    h.endPlayback();
    await run;
    expect(h.states.length).toBe(seen);
  });
});

describe("watchAudioInput", () => {
  function harness(devices: unknown) {
    const fake = new FakeBridge().on("get_audio_devices", devices);
    const seen = { devices: [] as unknown[], loaded: 0, levels: [] as number[] };
    const stop = watchAudioInput(createCommandClient(fake), {
      devices: (list) => seen.devices.push(list),
      loaded: () => (seen.loaded += 1),
      level: (level) => seen.levels.push(level),
    });
    return { fake, seen, stop };
  }

  it.each([
    ["answered", () => [{ name: "Default", id: "default" }], [[{ name: "Default", id: "default" }]]],
    ["failing", fail("session_expired"), []],
  ])("asks for the devices once and ends loading when the request is %s", async (_, devices, lists) => {
    const { fake, seen, stop } = harness(devices);
    await flush();
    await advance(levelPollMs * 3);
    expect(seen.devices).toEqual(lists);
    expect(seen.loaded).toBe(1);
    expect(fake.callsOf("get_audio_devices").length).toBe(1);
    stop();
  });

  it("polls the level every 67 ms, past failures, and drops what answers after the stop", async () => {
    const { fake, seen, stop } = harness([]);
    let level = 0;
    fake.on("get_input_level", () => {
      level += 1;
      if (level === 2) throw "no input";
      return level / 10;
    });
    await advance(levelPollMs - 1);
    expect(fake.callsOf("get_input_level").length).toBe(0);
    await advance(1);
    await advance(levelPollMs);
    await advance(levelPollMs);
    expect(seen.levels).toEqual([0.1, 0.3]);

    fake.hold("get_input_level");
    await advance(levelPollMs);
    stop();
    fake.release("get_input_level").resolve(0.9);
    await advance(levelPollMs * 5);
    expect(seen.levels).toEqual([0.1, 0.3]);
    expect(fake.callsOf("get_input_level").length).toBe(4);
  });
});

describe("pollAccessibility", () => {
  it("asks at once and every 1500 ms and retries the listener on each yes, ignoring failures", async () => {
    const answers: (boolean | string)[] = [false, "denied", true, true];
    const fake = new FakeBridge()
      .on("check_accessibility_permission", () => {
        const answer = answers.shift();
        if (typeof answer === "string") throw answer;
        return answer;
      })
      .on("retry_hotkey_listener", fail("no X server"));
    const stop = pollAccessibility(createCommandClient(fake));
    await flush();
    expect(fake.commands()).toEqual(["check_accessibility_permission"]);
    await advance(accessibilityPollMs - 1);
    expect(fake.callsOf("check_accessibility_permission").length).toBe(1);
    await advance(1);
    await advance(accessibilityPollMs);
    expect(fake.callsOf("retry_hotkey_listener").length).toBe(1);
    await advance(accessibilityPollMs);
    expect(fake.callsOf("retry_hotkey_listener").length).toBe(2);
    stop();
  });

  it("after the stop asks no more and drops a yes still on its way", async () => {
    const fake = new FakeBridge().on("check_accessibility_permission", true).on("retry_hotkey_listener", null);
    fake.hold("check_accessibility_permission");
    const stop = pollAccessibility(createCommandClient(fake));
    stop();
    fake.release("check_accessibility_permission").resolve(true);
    await advance(accessibilityPollMs * 3);
    expect(fake.commands()).toEqual(["check_accessibility_permission"]);
  });
});

describe("model downloads", () => {
  let store: AppStore;
  beforeEach(() => {
    store = createAppStore();
  });

  it.each([
    ["succeeds", null, null, true],
    ["fails", "boom", downloadFailedText, false],
  ])("a speech download that %s", async (_, failure, error, downloaded) => {
    const progress: (number | null)[] = [];
    store.subscribe((s, prev) => {
      if (s.modelDownloadProgress !== prev.modelDownloadProgress) progress.push(s.modelDownloadProgress);
    });
    const fake = new FakeBridge().on("download_model", () => {
      fake.emit("model-download-progress", 40);
      if (failure) throw failure;
      return null;
    });
    expect(await downloadSpeechModel(store, createCommandClient(fake), "m1")).toBe(error);
    expect(fake.callsOf("download_model")[0].args).toEqual({ model: "m1" });
    expect(progress).toEqual([0, 40, null]);
    expect(store.getState().modelDownloaded.m1 === true).toBe(downloaded);
  });

  it.each([
    ["with Smart Cleanup on starts the server", true, () => null, true, ["download_llm", "start_llm"]],
    ["with Smart Cleanup off leaves it stopped", false, () => null, false, ["download_llm"]],
    ["keeps quiet when the start fails", true, fail("port in use"), false, ["download_llm", "start_llm"]],
  ])("a cleanup download %s", async (_, aiCleanup, startLlm, ready, commands) => {
    store.getState().updateSettings({ aiCleanup });
    const fake = new FakeBridge().on("download_llm", null).on("start_llm", startLlm);
    const marked = vi.fn();
    expect(await downloadCleanupModel(store, createCommandClient(fake), marked)).toBeNull();
    expect(marked).toHaveBeenCalledTimes(1);
    expect(fake.commands()).toEqual(commands);
    expect(store.getState().llmReady).toBe(ready);
    expect(store.getState().llmDownloadProgress).toBeNull();
  });

  it.each([
    ["boom", downloadFailedText],
    [`${cleanupEngineMissingPrefix}: install llama.cpp`, `${cleanupEngineMissingPrefix}: install llama.cpp`],
  ])("a failed cleanup download (%s) says why and marks nothing", async (failure, error) => {
    const fake = new FakeBridge().on("download_llm", fail(failure));
    const marked = vi.fn();
    expect(await downloadCleanupModel(store, createCommandClient(fake), marked)).toBe(error);
    expect(marked).not.toHaveBeenCalled();
    expect(store.getState().llmDownloadProgress).toBeNull();
  });
});

describe("prepareGujarati", () => {
  const logPath = "/home/u/.local/share/com.bransel.tts/indic-gujarati.log";
  const status = { ready: true, serverRunning: true, engineStatus: "ready", engineMessage: "Warm", logPath };
  const failed = `Gujarati runtime setup failed. Check the local runtime log (${logPath}) and try again.`;

  it.each([
    ["succeeds", () => null, () => status, { progress: 100, error: null }, [true, "ready", "Warm"]],
    ["fails", fail("pip"), () => status, { progress: 30, error: failed }, [true, "ready", "Warm"]],
    [
      "fails and so does the status",
      fail("pip"),
      fail("gone"),
      { progress: 30, error: gujaratiFailedText() },
      [false, "error", gujaratiFailedText()],
    ],
  ])("a preparation that %s", async (_, prepare, readStatus, end, stored) => {
    const store = createAppStore();
    const fake = new FakeBridge()
      .on("prepare_indic_dev_runtime", () => {
        fake.emit("indic-dev-prepare-progress", 30);
        fake.emit("indic-dev-prepare-status", "Installing packages...");
        return prepare();
      })
      .on("get_indic_dev_status", readStatus);
    let view: GujaratiPreparation = { ...gujaratiIdle, error: "earlier" };
    const seen: GujaratiPreparation[] = [];
    await prepareGujarati(store, createCommandClient(fake), (patch) => seen.push((view = { ...view, ...patch })));
    expect(seen[0]).toEqual({ error: null, preparing: true, progress: 0, stage: "Preparing Gujarati runtime..." });
    expect(view).toEqual({ ...end, preparing: false, stage: "Installing packages..." });
    const s = store.getState();
    expect([s.indicDevReady, s.indicEngineStatus, s.indicEngineMessage]).toEqual(stored);
  });
});

describe("signOut", () => {
  it.each([
    ["stores the signed-out state", () => ({ ...lockedAuthState, deviceId: "d" }), "locked"],
    ["stays signed in when it fails", fail("offline"), "authenticated"],
  ])("%s", async (_, logout, status) => {
    const store = createAppStore();
    store.getState().setAuthState({ ...lockedAuthState, status: "authenticated" });
    await signOut(store, createCommandClient(new FakeBridge().on("logout_auth", logout)));
    expect(store.getState().authState.status).toBe(status);
  });
});

describe("permission banner", () => {
  it.each([
    ["mac", "Open System Settings", "openSystemSettings"],
    ["remoteControl", "Ask again", "askConsent"],
    ["none", null, null],
  ] as const)("for %s offers %s", (kind, label, does) => {
    const { action } = permissionBanner(kind);
    expect(action?.label ?? null).toBe(label);
    expect(action?.does ?? null).toBe(does);
  });
});
