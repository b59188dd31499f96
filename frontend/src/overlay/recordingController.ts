import type { CommandClient } from "../commands/client";
import type { AppStore } from "../store/appStore";
import { markerFor, startErrorMapping, stopErrorMapping } from "../store/constants";

export const staleBusyMs = 5000;

export interface ControllerDeps {
  store: AppStore;
  client: Pick<CommandClient, "startRecording" | "stopRecording" | "cancelRecording">;
  playSound: () => void;
  now?: () => number;
}

/**
 * Turns hotkey, tray and Escape input into the recording commands and keeps the overlay's
 * dictation status. `busy` keeps a second start or stop from overlapping the first; a release
 * that arrives while a press-begun start is in flight is kept in `pendingStop`.
 */
export class RecordingController {
  private busy = false;
  private busySince = 0;
  private busyToken = 0;
  private pendingStop = false;
  private readonly now: () => number;

  constructor(private readonly deps: ControllerDeps) {
    this.now = deps.now ?? Date.now;
  }

  private get state() {
    return this.deps.store.getState();
  }

  /** Sets busy and returns a token; only the holder of the current token may clear it. */
  private takeBusy(): number {
    this.busy = true;
    this.busySince = this.now();
    return ++this.busyToken;
  }

  private dropBusy(token: number): boolean {
    if (token !== this.busyToken) return false;
    this.busy = false;
    this.busySince = 0;
    return true;
  }

  private clearStaleBusy() {
    if (this.busy && this.busySince > 0 && this.now() - this.busySince > staleBusyMs) this.dropBusy(this.busyToken);
  }

  private async startSequence(): Promise<boolean> {
    const { status } = this.state;
    if (status === "error" || status === "done") this.state.setStatus("idle");
    this.state.setStatus("listening");
    try {
      await this.deps.client.startRecording();
      return true;
    } catch (error) {
      this.state.setError(markerFor(error, startErrorMapping));
      return false;
    }
  }

  private async stopSequence(): Promise<void> {
    this.state.setStatus("processing");
    try {
      const result = await this.deps.client.stopRecording();
      this.state.setWordCount(result.wordCount);
      this.state.setStatus("done");
      if (this.state.playSoundOnComplete) this.deps.playSound();
    } catch (error) {
      this.state.setError(markerFor(error, stopErrorMapping));
    }
  }

  async hotkeyPressed(): Promise<void> {
    this.clearStaleBusy();
    if (this.busy) return;
    const { status } = this.state;
    if (status === "listening" || status === "processing" || status === "polishing") return;
    const token = this.takeBusy();
    this.pendingStop = false;
    const started = await this.startSequence();
    // A start that outlived its busy mark (cleared as stale) no longer owns the pending stop.
    if (!this.dropBusy(token) || !started || !this.pendingStop) return;
    this.pendingStop = false;
    const stopToken = this.takeBusy();
    await this.stopSequence();
    this.dropBusy(stopToken);
  }

  async hotkeyReleased(): Promise<void> {
    if (this.busy) {
      this.pendingStop = true;
      return;
    }
    if (this.state.status !== "listening") return;
    const token = this.takeBusy();
    await this.stopSequence();
    this.dropBusy(token);
  }

  async toggleRecording(): Promise<void> {
    this.clearStaleBusy();
    if (this.busy) return;
    const token = this.takeBusy();
    const { status } = this.state;
    if (status === "idle" || status === "error" || status === "done") await this.startSequence();
    else if (status === "listening") await this.stopSequence();
    this.dropBusy(token);
  }

  recordingState(payload: unknown): void {
    if (payload === "polishing") this.state.setStatus("polishing");
  }

  async escape(): Promise<void> {
    const { status } = this.state;
    if (status === "listening") {
      try {
        await this.deps.client.cancelRecording();
      } catch {
        return;
      }
      this.state.setStatus("idle");
    } else if (status === "error" || status === "done") {
      this.state.setStatus("idle");
    }
  }
}
