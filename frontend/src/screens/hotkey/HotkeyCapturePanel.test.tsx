import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../../bridge";
import { FakeBridge, flush } from "../../bridge/fake";
import { appStore, initialFields } from "../../store/appStore";
import { systemHintDelayMs, useHotkeyCapture } from "./capture";
import { HotkeyCapturePanel, type CaptureLook } from "./HotkeyCapturePanel";

let fake: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers();
  appStore.setState(initialFields());
  fake = new FakeBridge();
  fake.hold("capture_next_key");
  setBridge(fake);
});
afterEach(() => {
  cleanup();
  setBridge(null);
  vi.useRealTimers();
});

function Host({ look }: { look: CaptureLook }) {
  const capture = useHotkeyCapture();
  return capture.capturing ? (
    <HotkeyCapturePanel capture={capture} look={look} />
  ) : (
    <button type="button" onClick={capture.startCapture}>
      Start
    </button>
  );
}

const text = (t: string) => screen.queryByText(t) !== null;

describe("HotkeyCapturePanel", () => {
  it.each<[CaptureLook, string, string]>([
    [
      "onboarding",
      "Press keys one at a time...",
      "Using a modifier key alone may conflict with keyboard shortcuts in other apps.",
    ],
    ["settings", "Press any key or combo...", "Using a modifier key alone may conflict with other shortcuts."],
  ])("on %s shows each line of a capture and saves what it confirms", async (look, placeholder, warning) => {
    render(<Host look={look} />);
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    expect(text(placeholder)).toBe(true);
    expect(screen.queryByRole("button", { name: "Set hotkey" })).toBeNull();

    act(() => {
      vi.advanceTimersByTime(systemHintDelayMs);
    });
    fireEvent.click(screen.getByRole("button", { name: "Key not detected? Capture via system" }));
    expect(text("Press any key on your keyboard...")).toBe(true);
    fireEvent.keyDown(window, { code: "ShiftLeft" });
    expect(text(placeholder)).toBe(false);
    expect(screen.getByText(warning)).toBeTruthy();

    await act(async () => {
      fake.release("capture_next_key").resolve({ code: "Fn" });
      await flush();
    });
    expect(text("Press any key on your keyboard...")).toBe(false);
    expect(text(warning)).toBe(false);
    fireEvent.keyDown(window, { code: "Home" });
    expect(text("Home can't be used from this window. Capture it via system instead.")).toBe(true);
    expect(screen.getByTestId("capture-box").textContent).toBe("Shift+fn");

    fireEvent.click(screen.getByRole("button", { name: "Set hotkey" }));
    expect(appStore.getState().hotkey).toBe("ShiftLeft+Fn");
    expect(screen.getByRole("button", { name: "Start" })).toBeTruthy();
  });

  it.each<CaptureLook>(["onboarding", "settings"])("on %s Cancel saves nothing", (look) => {
    const before = appStore.getState().hotkey;
    render(<Host look={look} />);
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    fireEvent.keyDown(window, { code: "KeyK" });
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(appStore.getState().hotkey).toBe(before);
    expect(screen.getByRole("button", { name: "Start" })).toBeTruthy();
  });
});
