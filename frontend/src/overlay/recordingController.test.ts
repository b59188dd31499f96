import { describe, expect, it } from "vitest";
import { FakeBridge, flush } from "../bridge/fake";
import { createCommandClient, playCompletionSound } from "../commands/client";
import { createAppStore } from "../store/appStore";
import type { OverlayStatus } from "../store/types";
import { RecordingController } from "./recordingController";

type Input = "press" | "release" | "toggle" | "escape" | "polishing" | "processing";

const result = { text: "hello there world", wordCount: 3, durationMs: 10, wasCleanedUp: false };

function harness(from: OverlayStatus = "idle", options: { playSound?: boolean } = {}) {
  const fake = new FakeBridge("overlay")
    .on("start_recording", null)
    .on("stop_recording", result)
    .on("cancel_recording", null)
    .on("play_completion_sound", null);
  const store = createAppStore();
  store.setState({ status: from, playSoundOnComplete: options.playSound ?? false });
  const statuses: OverlayStatus[] = [];
  store.subscribe((next, prev) => {
    if (next.status !== prev.status) statuses.push(next.status);
  });
  let clock = 1_000_000;
  const controller = new RecordingController({
    store,
    client: createCommandClient(fake),
    playSound: () => playCompletionSound(fake),
    now: () => clock,
  });
  const send = (input: Input): Promise<void> | void => {
    switch (input) {
      case "press":
        return controller.hotkeyPressed();
      case "release":
        return controller.hotkeyReleased();
      case "toggle":
        return controller.toggleRecording();
      case "escape":
        return controller.escape();
      default:
        return controller.recordingState(input);
    }
  };
  return {
    fake,
    store,
    statuses,
    send,
    advance: (ms: number) => (clock += ms),
    state: () => store.getState(),
  };
}

const failWith = (text: string) => () => {
  throw text;
};

describe("RecordingController transitions", () => {
  it.each<[OverlayStatus, Input, OverlayStatus[], string[]]>([
    ["idle", "press", ["listening"], ["start_recording"]],
    ["idle", "toggle", ["listening"], ["start_recording"]],
    ["error", "press", ["idle", "listening"], ["start_recording"]],
    ["done", "press", ["idle", "listening"], ["start_recording"]],
    ["done", "toggle", ["idle", "listening"], ["start_recording"]],
    ["listening", "press", [], []],
    ["processing", "press", [], []],
    ["polishing", "press", [], []],
    ["listening", "release", ["processing", "done"], ["stop_recording"]],
    ["listening", "toggle", ["processing", "done"], ["stop_recording"]],
    ["idle", "release", [], []],
    ["error", "release", [], []],
    ["done", "release", [], []],
    ["processing", "toggle", [], []],
    ["polishing", "toggle", [], []],
    ["processing", "polishing", ["polishing"], []],
    ["idle", "polishing", ["polishing"], []],
    ["processing", "processing", [], []],
    ["listening", "escape", ["idle"], ["cancel_recording"]],
    ["error", "escape", ["idle"], []],
    ["done", "escape", ["idle"], []],
    ["idle", "escape", [], []],
    ["processing", "escape", [], []],
  ])("%s + %s -> %j sending %j", async (from, input, statuses, commands) => {
    const h = harness(from);
    await h.send(input);
    expect(h.statuses).toEqual(statuses);
    expect(h.fake.commands()).toEqual(commands);
  });

  it("shows the result's word count when the stop succeeds", async () => {
    const h = harness("listening");
    await h.send("release");
    expect(h.state()).toMatchObject({ status: "done", wordCount: 3, errorType: null });
  });

  it.each([
    ["start", "mic_not_found", "mic_not_found"],
    ["start", "Already recording", "unknown"],
    ["start", "session_expired", "session_expired"],
    ["stop", "injection_failed: paste refused", "injection_failed"],
    ["stop", "paste_unsupported", "paste_unsupported"],
    ["stop", "mic_disconnected", "unknown"],
  ])("a failed %s with %j shows %s", async (which, text, marker) => {
    const h = harness(which === "start" ? "idle" : "listening");
    h.fake.on(`${which}_recording`, failWith(text));
    await h.send(which === "start" ? "press" : "release");
    expect(h.state()).toMatchObject({ status: "error", errorType: marker });
  });

  it("leaves the dictation running when the cancel fails", async () => {
    const h = harness("listening");
    h.fake.on("cancel_recording", failWith("nope"));
    await h.send("escape");
    expect(h.state().status).toBe("listening");
  });

  it.each([
    [true, "stop ok", 1],
    [false, "stop ok", 0],
    [true, "stop failed", 0],
  ])("with playSoundOnComplete %s and %s the chime is asked %i times", async (play, outcome, times) => {
    const h = harness("listening", { playSound: play });
    if (outcome === "stop failed") h.fake.on("stop_recording", failWith("transcription_failed"));
    await h.send("release");
    await flush();
    expect(h.fake.callsOf("play_completion_sound")).toHaveLength(times);
  });
});

describe("RecordingController early release", () => {
  it("stops right after a press-begun start succeeds", async () => {
    const h = harness();
    h.fake.hold("start_recording");
    const press = h.send("press");
    await h.send("release");
    expect(h.fake.commands()).toEqual(["start_recording"]);
    h.fake.release("start_recording").resolve(null);
    await press;
    expect(h.fake.commands()).toEqual(["start_recording", "stop_recording"]);
    expect(h.statuses).toEqual(["listening", "processing", "done"]);
  });

  it("shows the start error and sends no stop when that start fails", async () => {
    const h = harness();
    h.fake.hold("start_recording");
    const press = h.send("press");
    await h.send("release");
    h.fake.release("start_recording").reject("mic_permission");
    await press;
    expect(h.fake.commands()).toEqual(["start_recording"]);
    expect(h.state()).toMatchObject({ status: "error", errorType: "mic_permission" });
    // The dropped release does not linger: a new dictation runs normally.
    await h.send("press");
    expect(h.state().status).toBe("listening");
    expect(h.fake.commands()).toEqual(["start_recording", "start_recording"]);
  });

  it("does not act on a release during a toggle-begun start; the next release stops", async () => {
    const h = harness();
    h.fake.hold("start_recording");
    const toggle = h.send("toggle");
    await h.send("release");
    h.fake.release("start_recording").resolve(null);
    await toggle;
    expect(h.state().status).toBe("listening");
    expect(h.fake.commands()).toEqual(["start_recording"]);
    await h.send("press");
    expect(h.fake.commands()).toEqual(["start_recording"]);
    await h.send("release");
    expect(h.fake.commands()).toEqual(["start_recording", "stop_recording"]);
  });

  it("ignores a toggle while a stop is in flight", async () => {
    const h = harness("listening");
    h.fake.hold("stop_recording");
    const release = h.send("release");
    await h.send("toggle");
    h.fake.release("stop_recording").resolve(result);
    await release;
    expect(h.fake.commands()).toEqual(["stop_recording"]);
  });
});

describe("RecordingController stale busy", () => {
  it.each([
    [5000, []],
    [5001, ["stop_recording"]],
  ])("a start that never answers blocks a toggle for %i ms -> %j", async (wait, extra) => {
    const h = harness();
    h.fake.hold("start_recording");
    void h.send("press");
    await flush();
    h.advance(wait);
    void h.send("toggle");
    await flush();
    expect(h.fake.commands()).toEqual(["start_recording", ...extra]);
  });

  it("a stale start that answers late does not take over the start after it", async () => {
    const h = harness();
    h.fake.hold("start_recording", 2);
    const stale = h.send("press");
    h.advance(5001);
    h.fake.on("stop_recording", failWith("transcription_failed"));
    await h.send("toggle");
    expect(h.state().status).toBe("error");
    const fresh = h.send("press");
    await h.send("release");
    h.fake.release("start_recording").resolve(null);
    await stale;
    // The release belongs to the fresh start, which has not answered yet: no stop so far.
    expect(h.fake.commands()).toEqual(["start_recording", "stop_recording", "start_recording"]);
    h.fake.on("stop_recording", result);
    h.fake.release("start_recording").resolve(null);
    await fresh;
    expect(h.fake.commands()).toEqual(["start_recording", "stop_recording", "start_recording", "stop_recording"]);
    expect(h.state().status).toBe("done");
  });

  it("a release is not a reason to clear a stale busy mark", async () => {
    const h = harness("listening");
    h.fake.hold("stop_recording");
    void h.send("release");
    h.advance(60_000);
    await h.send("release");
    expect(h.fake.commands()).toEqual(["stop_recording"]);
  });
});
