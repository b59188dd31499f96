import { useEffect, useRef, useState } from "react";
import { bridge, nativeWindow, subscribe } from "../bridge";
import { createCommandClient, playCompletionSound } from "../commands/client";
import { isMacPlatform } from "../kit/desktop";
import { appStore, useAppStore } from "../store/appStore";
import type { AmplitudeData } from "../store/types";
import { AutoDismiss } from "./autoDismiss";
import { overlayHeight, overlayPosition, overlayWidth } from "./geometry";
import { RecordingController } from "./recordingController";

const ignore = () => {};

/** Runs the recording controller while the overlay view is drawn (overlay window only). */
export function useRecordingController(): void {
  useEffect(() => {
    if (bridge().windowLabel !== "overlay") return;
    const controller = new RecordingController({
      store: appStore,
      client: createCommandClient(),
      playSound: () => playCompletionSound(),
    });
    const unlisten = [
      subscribe("hotkey-pressed", () => void controller.hotkeyPressed()),
      subscribe("hotkey-released", () => void controller.hotkeyReleased()),
      subscribe("toggle-recording", () => void controller.toggleRecording()),
      subscribe("recording-state", (payload) => controller.recordingState(payload)),
    ];
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") void controller.escape();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      unlisten.forEach((u) => u());
      window.removeEventListener("keydown", onKey);
    };
  }, []);
}

/** Brings the level bars into the store while listening; clears them otherwise. */
export function useAmplitudeFeed(): void {
  const listening = useAppStore((s) => s.status === "listening");
  useEffect(() => {
    if (!listening) {
      appStore.getState().setAmplitudes([]);
      return;
    }
    return subscribe("amplitude-data", (payload) => {
      const bars = (payload as AmplitudeData | null)?.bars;
      if (Array.isArray(bars)) appStore.getState().setAmplitudes(bars);
    });
  }, [listening]);
}

/** The automatic return to idle; gives whether the pill is fading out. */
export function useAutoDismiss(): boolean {
  const status = useAppStore((s) => s.status);
  const autoDismiss = useAppStore((s) => s.autoDismissOverlay);
  const [fading, setFading] = useState(false);
  const timer = useRef<AutoDismiss | null>(null);
  useEffect(() => {
    const t = new AutoDismiss({ setFading, setIdle: () => appStore.getState().setStatus("idle") });
    timer.current = t;
    return () => t.dispose();
  }, []);
  useEffect(() => timer.current?.update(status, autoDismiss), [status, autoDismiss]);
  return fading;
}

/** Sizes and places the overlay window on its monitor, then lets clicks pass through it. */
export function useOverlayPlacement(): void {
  const position = useAppStore((s) => s.overlayPosition);
  useEffect(() => {
    let cancelled = false;
    (async () => {
      const monitor = (await nativeWindow.currentMonitor().catch(() => null)) ?? (await nativeWindow.primaryMonitor());
      if (!monitor || cancelled) return;
      const { x, y } = overlayPosition(monitor, position);
      await nativeWindow.setSize(overlayWidth, overlayHeight);
      await nativeWindow.setPosition(x, y);
      await nativeWindow.setIgnoreCursorEvents(true);
    })().catch(ignore);
    return () => {
      cancelled = true;
    };
  }, [position]);
}

/** Shows the window while `visible`, hides it otherwise. */
export function useWindowVisibility(visible: boolean): void {
  useEffect(() => {
    (visible ? nativeWindow.show() : nativeWindow.hide()).catch(ignore);
  }, [visible]);
}

/** The system's microphone privacy settings address; none where the system has no such pane. */
export function microphonePrivacyPane(platform: string = navigator.platform): string | null {
  if (isMacPlatform(platform)) return "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
  if (platform.startsWith("Win")) return "ms-settings:privacy-microphone";
  return null;
}
