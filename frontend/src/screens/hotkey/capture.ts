import { useEffect, useMemo, useState } from "react";
import { createCommandClient } from "../../commands/client";
import { appStore } from "../../store/appStore";
import { desktopOf, type Desktop } from "../../kit/desktop";
import {
  captureKeyLabel,
  confirmedCapture,
  idForBrowserCode,
  isListenerKeyId,
  isModifierOnly,
  orderKeys,
  type ConfirmedCapture,
} from "./keys";

export const systemHintDelayMs = 3000;

export interface HotkeyCaptureState {
  capturing: boolean;
  pendingHotkey: ConfirmedCapture | null;
  previewLabels: string[];
  systemCapturing: boolean;
  showSystemHint: boolean;
  /** A key the page saw but the native listener cannot report; the system capture is offered for it. */
  refusedKey: string | null;
  canConfirm: boolean;
  isModifierOnly: boolean;
}

export interface HotkeyCaptureDeps {
  captureNextKey: () => Promise<{ code: string }>;
  desktop: Desktop;
  target: Pick<Window, "addEventListener" | "removeEventListener">;
  blurFocused: () => void;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
}

const idle = {
  capturing: false,
  pendingHotkey: null,
  previewLabels: [] as string[],
  systemCapturing: false,
  showSystemHint: false,
  refusedKey: null,
};

/** Sticky key capture: keys pressed one after another are collected until confirmed. */
export class HotkeyCapture {
  private keys = new Set<string>();
  private fields: Omit<HotkeyCaptureState, "canConfirm" | "isModifierOnly"> = { ...idle };
  private hintTimer: unknown = null;
  private listening = false;

  constructor(
    private readonly deps: HotkeyCaptureDeps,
    private readonly onChange: (state: HotkeyCaptureState) => void,
  ) {}

  get state(): HotkeyCaptureState {
    return { ...this.fields, canConfirm: this.keys.size > 0, isModifierOnly: isModifierOnly(this.keys) };
  }

  private set(patch: Partial<typeof this.fields>) {
    this.fields = { ...this.fields, ...patch };
    if (!this.fields.capturing) this.stopListening();
    this.onChange(this.state);
  }

  private labels() {
    return orderKeys(this.keys).map((id) => captureKeyLabel(id, this.deps.desktop));
  }

  private readonly onKey = (e: KeyboardEvent) => {
    e.preventDefault();
    e.stopImmediatePropagation();
    if (e.type !== "keydown") return;
    if (e.key === "Escape") return this.cancelCapture();
    this.cancelHintTimer();
    const id = e.code ? idForBrowserCode(e.code) : "";
    if (id && !isListenerKeyId(id)) return this.set({ refusedKey: id, showSystemHint: true });
    if (id) this.keys.add(id);
    this.set({ showSystemHint: false, refusedKey: null, previewLabels: this.labels() });
  };

  private startListening() {
    if (this.listening) return;
    this.listening = true;
    this.deps.target.addEventListener("keydown", this.onKey as EventListener, true);
    this.deps.target.addEventListener("keyup", this.onKey as EventListener, true);
    this.hintTimer = this.deps.setTimer(() => {
      this.hintTimer = null;
      if (this.keys.size === 0) this.set({ showSystemHint: true });
    }, systemHintDelayMs);
  }

  private cancelHintTimer() {
    if (this.hintTimer !== null) this.deps.clearTimer(this.hintTimer);
    this.hintTimer = null;
  }

  private stopListening() {
    this.cancelHintTimer();
    if (!this.listening) return;
    this.listening = false;
    this.deps.target.removeEventListener("keydown", this.onKey as EventListener, true);
    this.deps.target.removeEventListener("keyup", this.onKey as EventListener, true);
  }

  startCapture(): void {
    this.deps.blurFocused();
    this.keys = new Set();
    this.stopListening();
    this.startListening();
    this.set({ capturing: true, previewLabels: [], pendingHotkey: null, showSystemHint: false, refusedKey: null });
  }

  async startSystemCapture(): Promise<void> {
    this.set({ systemCapturing: true, showSystemHint: false, refusedKey: null });
    try {
      const key = await this.deps.captureNextKey();
      this.keys.add(key.code);
      this.set({ previewLabels: this.labels() });
    } catch {
      // A time-out or a failed tap adds nothing; the user may try again.
    }
    this.set({ systemCapturing: false });
  }

  confirmCapture(): ConfirmedCapture | null {
    const result = confirmedCapture(this.keys, this.deps.desktop);
    this.set({
      ...(result ? { pendingHotkey: result } : {}),
      capturing: false,
      showSystemHint: false,
      refusedKey: null,
    });
    return result;
  }

  cancelCapture(): void {
    this.keys = new Set();
    this.set({ capturing: false, previewLabels: [], pendingHotkey: null, showSystemHint: false, refusedKey: null });
  }

  clearPending(): void {
    this.cancelCapture();
  }

  /** Removes the listeners and the timer (the view went away). */
  dispose(): void {
    this.stopListening();
  }
}

/** `HotkeyCapture` for a view: lives as long as the view. `confirmAndSave` writes a confirmed hotkey to the store. */
export function useHotkeyCapture() {
  const [state, setState] = useState<HotkeyCaptureState>({ ...idle, canConfirm: false, isModifierOnly: false });
  const capture = useMemo(() => {
    const client = createCommandClient();
    return new HotkeyCapture(
      {
        captureNextKey: () => client.captureNextKey(),
        desktop: desktopOf(),
        target: window,
        blurFocused: () => (document.activeElement as HTMLElement | null)?.blur?.(),
        setTimer: (fn, ms) => setTimeout(fn, ms),
        clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
      },
      setState,
    );
  }, []);
  useEffect(() => () => capture.dispose(), [capture]);
  return {
    ...state,
    startCapture: () => capture.startCapture(),
    startSystemCapture: () => void capture.startSystemCapture(),
    confirmCapture: () => capture.confirmCapture(),
    cancelCapture: () => capture.cancelCapture(),
    clearPending: () => capture.clearPending(),
    confirmAndSave: () => {
      const result = capture.confirmCapture();
      if (!result) return;
      appStore.getState().updateSettings({ hotkey: result.hotkey });
      capture.clearPending();
    },
  };
}

export type HotkeyCaptureControls = ReturnType<typeof useHotkeyCapture>;
