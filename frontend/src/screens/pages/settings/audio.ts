import { useEffect, useRef, useState } from "react";
import { createCommandClient, type CommandClient } from "../../../commands/client";
import type { AudioDevice } from "../../../store/types";
import type { MicTestPhase } from "./texts";

export const levelPollMs = 67;
export const micTestSeconds = 3;

export interface AudioInputSinks {
  devices: (list: AudioDevice[]) => void;
  /** The device request ended, answered or not. */
  loaded: () => void;
  level: (level: number) => void;
}

/**
 * Asks for the input devices once and for the input level every `levelPollMs`, ignoring failures.
 * The returned function stops the poll; answers that arrive after it are dropped.
 */
export function watchAudioInput(
  client: Pick<CommandClient, "getAudioDevices" | "getInputLevel">,
  sinks: AudioInputSinks,
): () => void {
  let live = true;
  client
    .getAudioDevices()
    .then(
      (list) => live && sinks.devices(list),
      () => {},
    )
    .finally(() => live && sinks.loaded());
  const poll = setInterval(
    () =>
      client.getInputLevel().then(
        (level) => live && sinks.level(level),
        () => {},
      ),
    levelPollMs,
  );
  return () => {
    live = false;
    clearInterval(poll);
  };
}

/** The input devices and the live input level, for as long as the view is shown. */
export function useAudioInput() {
  const [devices, setDevices] = useState<AudioDevice[]>([]);
  const [loading, setLoading] = useState(true);
  const [level, setLevel] = useState(0);
  useEffect(
    () =>
      watchAudioInput(createCommandClient(), { devices: setDevices, loaded: () => setLoading(false), level: setLevel }),
    [],
  );
  return { devices, loading, level };
}

export interface MicTestState {
  phase: MicTestPhase;
  /** Seconds left of the recording, counted down once a second while it runs. */
  countdown: number;
}

export interface MicTestDeps {
  client: Pick<CommandClient, "testMicrophone">;
  /** Plays WAV bytes; settles when the playback ends, fails or cannot start. */
  play: (wav: number[]) => Promise<void>;
}

/** The microphone test: records a few seconds on the native side, then plays them back. */
export class MicTest {
  private current: MicTestState = { phase: "idle", countdown: micTestSeconds };
  private countdownTimer: ReturnType<typeof setInterval> | null = null;
  private disposed = false;

  constructor(
    private readonly deps: MicTestDeps,
    private readonly onChange: (state: MicTestState) => void,
  ) {}

  get state(): MicTestState {
    return this.current;
  }

  private set(patch: Partial<MicTestState>) {
    this.current = { ...this.current, ...patch };
    if (!this.disposed) this.onChange(this.current);
  }

  private stopCountdown() {
    if (this.countdownTimer) clearInterval(this.countdownTimer);
    this.countdownTimer = null;
  }

  async run(): Promise<void> {
    this.stopCountdown();
    this.set({ phase: "recording", countdown: micTestSeconds });
    let left = micTestSeconds;
    this.countdownTimer = setInterval(() => {
      left -= 1;
      this.set({ countdown: left });
      if (left <= 0) this.stopCountdown();
    }, 1000);
    let wav: number[];
    try {
      wav = await this.deps.client.testMicrophone();
    } catch {
      this.stopCountdown();
      this.set({ phase: "idle" });
      return;
    }
    this.stopCountdown();
    this.set({ phase: "playing" });
    await this.deps.play(wav);
    this.set({ phase: "idle" });
  }

  /** Stops the countdown; later changes are not reported (the view went away). */
  dispose(): void {
    this.disposed = true;
    this.stopCountdown();
  }
}

/** Plays WAV bytes with the web view's audio player from a temporary local address. */
export function playWav(wav: number[]): Promise<void> {
  const url = URL.createObjectURL(new Blob([new Uint8Array(wav)], { type: "audio/wav" }));
  return new Promise((resolve) => {
    const done = () => {
      URL.revokeObjectURL(url);
      resolve();
    };
    const audio = new Audio(url);
    audio.onended = done;
    audio.onerror = done;
    audio.play().catch(done);
  });
}

/** `MicTest` for a view: lives as long as the view. */
export function useMicTest() {
  const [state, setState] = useState<MicTestState>({ phase: "idle", countdown: micTestSeconds });
  const test = useRef<MicTest | null>(null);
  useEffect(() => {
    const current = new MicTest({ client: createCommandClient(), play: playWav }, setState);
    test.current = current;
    return () => current.dispose();
  }, []);
  return { ...state, start: () => void test.current?.run() };
}
