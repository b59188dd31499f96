import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ReactElement } from "react";
import { setBridge } from "../../bridge";
import { FakeBridge, flush } from "../../bridge/fake";
import { appStore, initialFields } from "../../store/appStore";
import type { HotkeyRoute } from "../../store/types";
import { HotkeyStep } from "../onboarding/HotkeyStep";
import { HotkeySection } from "../pages/settings/HotkeySection";
import { systemHintDelayMs } from "./capture";
import { gnomeCustomShortcutPlace, gnomeShortcutPlace } from "./route";

const lines = (keys: string) => [
  `bindsym --no-repeat ${keys} exec /usr/bin/bransel-tts-hotkey press`,
  `bindsym --release ${keys} exec /usr/bin/bransel-tts-hotkey release`,
];
const route: HotkeyRoute = {
  route: "keys",
  trigger: "",
  bindings: [],
  bindingsError: "",
  command: "",
  desktop: "",
  namesFocusedWindow: true,
};
const keysRoute: HotkeyRoute = route;
const swayRoute = (hotkey: string): HotkeyRoute => ({
  ...route,
  route: "compositorBindings",
  bindings: lines(hotkey === "F9" ? "F9" : "Mod4+Shift+space"),
});
const portalRoute: HotkeyRoute = { ...route, route: "desktopShortcut", trigger: "Meta+Shift+Space", desktop: "KDE" };

let fake: FakeBridge;
const writeText = vi.fn(() => Promise.resolve());

beforeEach(() => {
  vi.useFakeTimers();
  appStore.setState({ ...initialFields(), hotkey: "MetaLeft+ShiftLeft+Space", hotkeyStatus: "active" });
  fake = new FakeBridge();
  setBridge(fake);
  writeText.mockClear();
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
});
afterEach(() => {
  cleanup();
  setBridge(null);
  vi.useRealTimers();
});

const screens = [
  ["settings", () => <HotkeySection />, "Change"],
  ["onboarding", () => <HotkeyStep onNext={() => {}} />, "Change shortcut"],
] as const;

async function show(route: (args: { hotkey: string }) => HotkeyRoute, View: () => ReactElement) {
  fake.on("get_hotkey_route", route);
  render(<View />);
  await act(flush);
}

const shownLines = () => screen.getByTestId("hotkey-route").querySelector("pre")?.textContent;
const routeAsked = () => fake.calls.filter((c) => c.command === "get_hotkey_route").map((c) => c.args);

describe.each(screens)("the hotkey route on %s", (_, View, change) => {
  it("shows nothing new where the program reads the keys, and offers the system capture", async () => {
    await show(() => keysRoute, View);
    expect(screen.queryByTestId("hotkey-route")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: change }));
    act(() => {
      vi.advanceTimersByTime(systemHintDelayMs);
    });
    expect(screen.getByRole("button", { name: "Key not detected? Capture via system" })).toBeTruthy();
  });

  it("shows sway's lines for the hotkey, copies them, and follows a changed hotkey", async () => {
    await show(({ hotkey }) => swayRoute(hotkey), View);
    expect(routeAsked()).toEqual([{ hotkey: "MetaLeft+ShiftLeft+Space" }]);
    expect(shownLines()).toBe(lines("Mod4+Shift+space").join("\n"));
    fireEvent.click(screen.getByRole("button", { name: "Copy lines" }));
    await act(flush);
    expect(writeText).toHaveBeenCalledWith(lines("Mod4+Shift+space").join("\n") + "\n");
    expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();

    act(() => appStore.setState({ hotkey: "F9" }));
    await act(flush);
    expect(routeAsked().at(-1)).toEqual({ hotkey: "F9" });
    expect(shownLines()).toBe(lines("F9").join("\n"));
  });

  it("says how sway's combination is set instead of offering a capture that sees no key", async () => {
    await show(({ hotkey }) => swayRoute(hotkey), View);
    fireEvent.click(screen.getByRole("button", { name: change }));
    act(() => {
      vi.advanceTimersByTime(systemHintDelayMs);
    });
    expect(screen.queryByRole("button", { name: "Key not detected? Capture via system" })).toBeNull();
    expect(screen.getByText(/Once set, put the new lines into ~\/\.config\/sway\/config/)).toBeTruthy();
  });

  it("shows the desktop's trigger and says that the desktop sets it", async () => {
    await show(() => portalRoute, View);
    expect(screen.getByTestId("hotkey-route").textContent).toBe(
      "The desktop runs this shortcut as Meta+Shift+Space. Change it in the desktop's shortcut settings.",
    );
    fireEvent.click(screen.getByRole("button", { name: change }));
    act(() => {
      vi.advanceTimersByTime(systemHintDelayMs);
    });
    expect(screen.queryByRole("button", { name: "Key not detected? Capture via system" })).toBeNull();
    expect(screen.getByText(/The desktop has the last word/)).toBeTruthy();
  });

  it("asks again when the listener's state changes", async () => {
    await show(() => ({ ...portalRoute, trigger: "" }), View);
    expect(screen.getByTestId("hotkey-route").textContent).toMatch(/has not bound the shortcut yet/);
    fake.on("get_hotkey_route", () => portalRoute);
    act(() => appStore.getState().setHotkeyStatus("retrying"));
    await act(flush);
    expect(screen.getByTestId("hotkey-route").textContent).toMatch(/as Meta\+Shift\+Space/);
  });
});

const gnomePortal: HotkeyRoute = { ...portalRoute, trigger: "Ctrl+F9", desktop: "GNOME", namesFocusedWindow: false };
const gnomeCustom: HotkeyRoute = {
  ...route,
  route: "customShortcut",
  command: "/usr/bin/bransel-tts-hotkey toggle",
  desktop: "GNOME",
  namesFocusedWindow: false,
};
const pasteSwitch = () => screen.queryByRole("switch", { name: "Paste with Ctrl+Shift+V" });

describe.each(screens)("GNOME's hotkey on %s", (_, View, change) => {
  it("shows GNOME's trigger, where GNOME's settings change it, and that the hotkey is only proposed", async () => {
    await show(() => gnomePortal, View);
    expect(screen.getByTestId("hotkey-route").textContent).toBe(
      `GNOME runs this shortcut as Ctrl+F9. To change it, open GNOME's Settings: ${gnomeShortcutPlace}. ` +
        "The hotkey set here is only proposed to GNOME: a shortcut GNOME stored stays until changed there.",
    );
    fake.on("get_hotkey_route", () => ({ ...gnomePortal, trigger: "" }));
    act(() => appStore.getState().setHotkeyStatus("retrying"));
    await act(flush);
    expect(screen.getByTestId("hotkey-route").textContent).toMatch(/^GNOME has not bound the shortcut yet/);
    fireEvent.click(screen.getByRole("button", { name: change }));
    expect(screen.getByText(/^GNOME has the last word/).textContent).toContain(gnomeShortcutPlace);
  });

  it("offers the paste keys only where nothing names the focused window, and keeps the choice", async () => {
    await show(() => portalRoute, View);
    expect(pasteSwitch()).toBeNull();
    cleanup();
    await show(() => gnomePortal, View);
    expect(screen.getByText(/^GNOME does not tell Bransel Flow which window has the focus/)).toBeTruthy();
    fireEvent.click(pasteSwitch()!);
    expect(appStore.getState().pasteWithCtrlShiftV).toBe(true);
    expect(pasteSwitch()!.getAttribute("aria-checked")).toBe("true");
  });

  it("adds GNOME's custom shortcut when asked, says so, and asks again after a new hotkey", async () => {
    await show(() => gnomeCustom, View);
    expect(screen.getByTestId("hotkey-route").textContent).toContain(
      "can run /usr/bin/bransel-tts-hotkey toggle when you press Win+Shift+Space: the first press starts a " +
        "dictation, the next one ends it.",
    );
    expect(fake.calls.some((c) => c.command === "add_custom_shortcut")).toBe(false);
    fake.on("add_custom_shortcut", null);
    fireEvent.click(screen.getByRole("button", { name: "Add shortcut to GNOME" }));
    await act(flush);
    expect(fake.calls.filter((c) => c.command === "add_custom_shortcut")).toHaveLength(1);
    expect(screen.getByRole("status").textContent).toBe(
      `Added. GNOME's Settings list it under ${gnomeCustomShortcutPlace}. After changing the hotkey, add it again.`,
    );

    act(() => appStore.setState({ hotkey: "F9" }));
    await act(flush);
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.getByTestId("hotkey-route").textContent).toContain("when you press F9");
    fake.on("add_custom_shortcut", () => {
      throw "GNOME's keyboard shortcuts were not changed: gsettings exited with status 1";
    });
    fireEvent.click(screen.getByRole("button", { name: "Add shortcut to GNOME" }));
    await act(flush);
    expect(screen.getByRole("alert").textContent).toBe(
      "GNOME's keyboard shortcuts were not changed: gsettings exited with status 1",
    );
    fireEvent.click(screen.getByRole("button", { name: change }));
    expect(screen.getByText(/Once set, add the shortcut to GNOME again/)).toBeTruthy();
  });
});
