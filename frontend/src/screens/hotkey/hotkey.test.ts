import { describe, expect, it } from "vitest";
import { HotkeyCapture, systemHintDelayMs, type HotkeyCaptureState } from "./capture";
import type { Desktop } from "../../kit/desktop";
import { captureKeyLabel, hotkeyLabels } from "./keys";

describe("captureKeyLabel", () => {
  it.each([
    ["ControlLeft", "Ctrl", "Ctrl", "Ctrl"],
    ["ControlRight", "Ctrl", "Ctrl", "Ctrl"],
    ["ShiftRight", "Shift", "Shift", "Shift"],
    ["Alt", "Option", "Alt", "Alt"],
    ["AltGr", "Option", "Alt", "Alt"],
    ["AltRight", "Option", "Alt", "Alt"],
    ["MetaLeft", "⌘", "Super", "Win"],
    ["MetaRight", "⌘", "Super", "Win"],
    ["Fn", "fn", "fn", "fn"],
    ["KeyK", "K", "K", "K"],
    ["Digit7", "7", "7", "7"],
    ["Keyboard", "Keyboard", "Keyboard", "Keyboard"],
    ["ArrowLeft", "Left", "Left", "Left"],
    ["Backquote", "`", "`", "`"],
    ["Minus", "-", "-", "-"],
    ["Equal", "=", "=", "="],
    ["BracketLeft", "[", "[", "["],
    ["BracketRight", "]", "]", "]"],
    ["Semicolon", ";", ";", ";"],
    ["Quote", "'", "'", "'"],
    ["Backslash", "\\", "\\", "\\"],
    ["IntlBackslash", "\\", "\\", "\\"],
    ["Comma", ",", ",", ","],
    ["Period", ".", ".", "."],
    ["Slash", "/", "/", "/"],
    ["Space", "Space", "Space", "Space"],
    ["F5", "F5", "F5", "F5"],
    ["CapsLock", "CapsLock", "CapsLock", "CapsLock"],
    ["Numpad4", "Numpad4", "Numpad4", "Numpad4"],
    ["Unknown_117", "Unknown_117", "Unknown_117", "Unknown_117"],
    ["constructor", "constructor", "constructor", "constructor"],
  ])("%s reads %s on macOS, %s on Linux and %s elsewhere", (id, mac, linux, other) => {
    expect(captureKeyLabel(id, "mac")).toBe(mac);
    expect(captureKeyLabel(id, "linux")).toBe(linux);
    expect(captureKeyLabel(id, "other")).toBe(other);
  });
});

describe("hotkeyLabels", () => {
  it.each([
    ["MetaLeft+ShiftLeft+Space", ["⌘", "Shift", "Space"], ["Super", "Shift", "Space"], ["Win", "Shift", "Space"]],
    ["ShiftRight+MetaRight", ["Shift", "⌘"], ["Shift", "Super"], ["Shift", "Win"]],
    ["ControlLeft + Digit1", ["Ctrl", "1"], ["Ctrl", "1"], ["Ctrl", "1"]],
    ["CmdOrCtrl+KeyK", ["⌘", "K"], ["Ctrl", "K"], ["Ctrl", "K"]],
    ["Alt+Backquote", ["Option", "Backquote"], ["Alt", "Backquote"], ["Alt", "Backquote"]],
    ["Fn+ArrowUp", ["fn", "Up"], ["fn", "Up"], ["fn", "Up"]],
    ["", [""], [""], [""]],
  ])("%j gives %j on macOS, %j on Linux and %j elsewhere", (hotkey, mac, linux, other) => {
    expect(hotkeyLabels(hotkey, "mac")).toEqual(mac);
    expect(hotkeyLabels(hotkey, "linux")).toEqual(linux);
    expect(hotkeyLabels(hotkey, "other")).toEqual(other);
  });
});

// A capture on a fake window with a hand-run timer and a held system capture.
function harness(desktop: Desktop = "mac") {
  const listeners = new Map<string, EventListener[]>();
  const timers: { fn: () => void; cleared: boolean }[] = [];
  const system: { resolve: (v: { code: string }) => void; reject: (e: unknown) => void }[] = [];
  const states: HotkeyCaptureState[] = [];
  let blurred = 0;
  const capture = new HotkeyCapture(
    {
      captureNextKey: () => new Promise((resolve, reject) => system.push({ resolve, reject })),
      desktop,
      target: {
        addEventListener: (type: string, l: EventListener) => listeners.set(type, [...(listeners.get(type) ?? []), l]),
        removeEventListener: (type: string, l: EventListener) =>
          listeners.set(
            type,
            (listeners.get(type) ?? []).filter((x) => x !== l),
          ),
      },
      blurFocused: () => blurred++,
      setTimer: (fn) => {
        const t = { fn, cleared: false };
        timers.push(t);
        return t;
      },
      clearTimer: (t) => ((t as { cleared: boolean }).cleared = true),
    },
    (s) => states.push(s),
  );
  const key = (type: "keydown" | "keyup", code: string, keyName = "") => {
    const event = new KeyboardEvent(type, { code, key: keyName, cancelable: true });
    for (const l of listeners.get(type) ?? []) l(event);
    return event;
  };
  const press = (...codes: string[]) => codes.forEach((c) => (key("keydown", c), key("keyup", c)));
  const fireTimer = () => {
    const t = timers.at(-1)!;
    if (!t.cleared) t.fn();
  };
  const listenerCount = () => [...listeners.values()].reduce((n, l) => n + l.length, 0);
  return { capture, key, press, fireTimer, system, listenerCount, blurred: () => blurred, last: () => capture.state };
}

describe("HotkeyCapture", () => {
  it.each([
    [["ShiftLeft", "MetaLeft", "KeyK"], "ShiftLeft+MetaLeft+KeyK", ["Shift", "⌘", "K"], false],
    [["AltLeft", "Space"], "Alt+Space", ["Option", "Space"], false],
    [["ControlRight", "ControlLeft"], "ControlLeft+ControlRight", ["Ctrl", "Ctrl"], true],
    [["ShiftLeft"], "ShiftLeft", ["Shift"], true],
    [["Fn"], "Fn", ["fn"], false],
    [["KeyB", "KeyA", "AltRight", "MetaRight", "KeyA"], "AltGr+MetaRight+KeyA+KeyB", ["Option", "⌘", "A", "B"], false],
  ])("keys %j confirm as %s with labels %j (modifier only: %s)", (codes, hotkey, labels, modifierOnly) => {
    const h = harness();
    h.capture.startCapture();
    h.press(...codes);
    expect(h.last()).toMatchObject({ canConfirm: true, isModifierOnly: modifierOnly, previewLabels: labels });
    expect(h.capture.confirmCapture()).toEqual({ hotkey, labels });
    expect(h.last()).toMatchObject({ capturing: false, pendingHotkey: { hotkey, labels } });
    expect(h.listenerCount()).toBe(0);
  });

  it("stops every key event, and Escape ends the capture without a result", () => {
    const h = harness();
    h.capture.startCapture();
    expect(h.blurred()).toBe(1);
    h.press("KeyA");
    const escape = h.key("keydown", "Escape", "Escape");
    expect(escape.defaultPrevented).toBe(true);
    expect(h.last()).toMatchObject({ capturing: false, previewLabels: [], pendingHotkey: null, canConfirm: false });
    expect(h.capture.confirmCapture()).toBeNull();
    expect(h.listenerCount()).toBe(0);
  });

  it("offers the system capture after 3 s without a key, and a key hides it for good", () => {
    const h = harness();
    h.capture.startCapture();
    expect(h.last().showSystemHint).toBe(false);
    h.fireTimer();
    expect(h.last().showSystemHint).toBe(true);
    h.press("Space");
    expect(h.last().showSystemHint).toBe(false);
    h.fireTimer();
    expect(h.last().showSystemHint).toBe(false);
    expect(systemHintDelayMs).toBe(3000);
  });

  it("refuses keys the native listener cannot report and points to the system capture", () => {
    const h = harness("other");
    h.capture.startCapture();
    h.press("KeyA", "Home");
    expect(h.last()).toMatchObject({ refusedKey: "Home", showSystemHint: true, previewLabels: ["A"] });
    expect(h.capture.confirmCapture()?.hotkey).toBe("KeyA");
  });

  it("adds the key of a system capture, ignores its failures, and keeps a key seen twice once", async () => {
    const h = harness();
    h.capture.startCapture();
    const first = h.capture.startSystemCapture();
    expect(h.last()).toMatchObject({ systemCapturing: true, showSystemHint: false });
    h.system[0].resolve({ code: "Fn" });
    await first;
    const second = h.capture.startSystemCapture();
    h.system[1].reject("Hotkey capture timed out after 10 seconds");
    await second;
    const third = h.capture.startSystemCapture();
    h.press("Space");
    h.system[2].resolve({ code: "Space" });
    await third;
    expect(h.last()).toMatchObject({ systemCapturing: false, previewLabels: ["fn", "Space"] });
    expect(h.capture.confirmCapture()?.hotkey).toBe("Fn+Space");
  });

  it("a new capture empties the set and the pending result", () => {
    const h = harness();
    h.capture.startCapture();
    h.press("KeyQ");
    h.capture.confirmCapture();
    h.capture.startCapture();
    expect(h.last()).toMatchObject({ capturing: true, pendingHotkey: null, canConfirm: false });
    h.capture.clearPending();
    expect(h.last()).toMatchObject({ capturing: false, pendingHotkey: null });
  });
});
