import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeBridge as FakeBridgeType } from "../bridge/fake";
import { defaultSettings } from "../store/constants";

// Each test loads the modules afresh, as a new page would.
async function page(label: string | null, native: (fake: FakeBridgeType) => void = () => {}) {
  vi.resetModules();
  const { FakeBridge, flush } = await import("../bridge/fake");
  const { setBridge } = await import("../bridge");
  const { appStore } = await import("../store/appStore");
  const { AppRoot } = await import("./AppRoot");
  const { OverlayRoot } = await import("./OverlayRoot");
  const fake = new FakeBridge(label);
  answerBootstrap(fake);
  native(fake);
  setBridge(fake);
  // Each window loads its own page: the overlay overlay.html, the others index.html.
  render(label === "overlay" ? <OverlayRoot /> : <AppRoot />);
  const settle = () => act(flush);
  await settle();
  return { fake, store: appStore, settle };
}

const signedIn = {
  status: "authenticated",
  userId: "u",
  email: "e@example.com",
  deviceId: "d",
  sessionId: "s",
  entitlementStatus: "active",
  expiresAt: null as string | null,
};

function answerBootstrap(fake: FakeBridgeType, settings = {}, auth: object = signedIn) {
  fake
    .on("get_settings", { ...defaultSettings, onboardingComplete: true, ...settings })
    .on("get_auth_state", auth)
    .on("get_history", [])
    .on("get_dictionary", [])
    .on("get_snippets", [])
    .on("get_hotkey_status", "active")
    .on("get_model_status", { model: "parakeet-tdt-0.6b", downloaded: false, sizeBytes: 0 })
    .on("get_llm_status", { binaryDownloaded: false, modelDownloaded: false, serverRunning: false })
    .on("get_indic_dev_status", { ready: true, engineStatus: "ready", engineMessage: "Engine ready" })
    .on("refresh_auth_session", signedIn)
    .on("update_settings", null)
    .on("plugin:window|current_monitor", {
      name: "m",
      position: { x: 0, y: 0 },
      size: { width: 2560, height: 1600 },
      scaleFactor: 2,
    });
  for (const op of ["set_size", "set_position", "set_ignore_cursor_events", "show", "hide"])
    fake.on(`plugin:window|${op}`, null);
}

const drawn = () => document.querySelector("[data-screen]")?.getAttribute("data-screen") ?? null;

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  window.history.replaceState(null, "", "/");
});
afterEach(cleanup);

describe("AppRoot in the main window", () => {
  it("shows the start-up screen until settings and account are read", async () => {
    const { fake, settle } = await page("settings", (f) => f.hold("get_auth_state"));
    expect(screen.getByText("Starting Bransel Flow")).toBeTruthy();
    expect(document.documentElement.getAttribute("data-surface")).toBe("app");
    expect(document.body.getAttribute("data-surface")).toBe("app");
    fake.release("get_auth_state").resolve(signedIn);
    await settle();
    expect(screen.queryByText("Starting Bransel Flow")).toBeNull();
    expect(drawn()).toBe("MainShell");
  });

  it.each([
    [{ ...signedIn, status: "locked" }, true, "SignInScreen"],
    [{ ...signedIn, status: "authenticating" }, true, "SignInScreen"],
    [signedIn, false, "OnboardingFlow"],
    [signedIn, true, "MainShell"],
  ])("chooses the screen for %j with onboarding %s", async (auth, onboarded, expected) => {
    await page("settings", (f) => answerBootstrap(f, { onboardingComplete: onboarded }, auth));
    expect(drawn()).toBe(expected);
  });

  it("switches to the sign-in screen when the account is locked", async () => {
    const { fake, settle } = await page("settings");
    fake.emit("auth-state-changed", { ...signedIn, status: "locked" });
    await settle();
    expect(drawn()).toBe("SignInScreen");
  });

  it("refreshes a session that ends soon in the main window only", async () => {
    const soon = { ...signedIn, expiresAt: new Date(Date.now() + 60_000).toISOString() };
    const main = await page("settings", (f) => answerBootstrap(f, {}, soon));
    expect(main.fake.callsOf("refresh_auth_session")).toHaveLength(1);
    cleanup();
    const overlay = await page("overlay", (f) => answerBootstrap(f, {}, soon));
    expect(overlay.fake.callsOf("refresh_auth_session")).toHaveLength(0);
  });

  it("reads the Gujarati engine status only while Gujarati is chosen, and follows engine events", async () => {
    const { fake, store, settle } = await page("settings");
    expect(fake.callsOf("get_indic_dev_status")).toHaveLength(0);
    expect(store.getState()).toMatchObject({
      indicDevReady: false,
      indicEngineStatus: "idle",
      indicEngineMessage: "Gujarati runtime is inactive while English dictation is selected.",
    });
    fake.emit("indic-dev-engine-state", { status: "starting", message: "Warming up" });
    expect(store.getState().indicEngineMessage).toBe("Warming up");
    act(() => store.getState().updateSettings({ language: "gujarati" }));
    await settle();
    expect(fake.callsOf("get_indic_dev_status")).toHaveLength(1);
    expect(store.getState()).toMatchObject({ indicDevReady: true, indicEngineStatus: "ready" });
  });

  it("shows the engine error when its status cannot be read", async () => {
    const { store } = await page("settings", (f) => {
      answerBootstrap(f, { language: "gujarati" });
      f.on("get_indic_dev_status", () => {
        throw "boom";
      });
    });
    expect(store.getState()).toMatchObject({
      indicEngineStatus: "error",
      indicEngineMessage: "Unable to read Gujarati runtime status.",
    });
  });
});

describe("AppRoot in the overlay window", () => {
  it("draws and touches nothing before the account is read, then hides the window when locked", async () => {
    const { fake, settle } = await page("overlay", (f) => f.hold("get_auth_state"));
    expect(document.getElementById("root")).toBeNull();
    expect(document.body.getAttribute("data-surface")).toBe("overlay");
    expect(fake.commands().filter((c) => c.startsWith("plugin:"))).toEqual([]);
    fake.release("get_auth_state").resolve({ ...signedIn, status: "locked" });
    await settle();
    expect(fake.commands().filter((c) => c.startsWith("plugin:"))).toEqual(["plugin:window|hide"]);
    expect(document.querySelector("[data-status]")).toBeNull();
  });

  it("places the window on its monitor, then lets clicks through, and shows the passive pill", async () => {
    const { fake } = await page("overlay");
    const window = fake.calls.filter((c) => c.command.startsWith("plugin:window|"));
    expect(window.map((c) => [c.command.slice(14), c.args ?? null])).toEqual([
      ["current_monitor", null],
      ["show", null],
      ["set_size", { width: 300, height: 64 }],
      ["set_position", { x: 490, y: 656 }],
      ["set_ignore_cursor_events", { ignore: true }],
    ]);
    expect(document.querySelector("[data-status]")?.getAttribute("data-status")).toBe("idle");
  });

  it("moves the window at once when the position setting changes", async () => {
    const { fake, settle } = await page("overlay");
    fake.emit("settings-changed", { overlayPosition: "top" });
    await settle();
    expect(fake.callsOf("plugin:window|set_position").at(-1)?.args).toEqual({ x: 490, y: 80 });
  });

  it("without the passive pill hides while idle and shows as soon as a dictation starts", async () => {
    const { fake, settle } = await page("overlay", (f) => {
      answerBootstrap(f, { showPassiveOverlay: false });
      f.on("start_recording", null);
    });
    expect(fake.commands().filter((c) => c === "plugin:window|show" || c === "plugin:window|hide")).toEqual([
      "plugin:window|hide",
    ]);
    expect(document.querySelector("[data-status]")).toBeNull();
    fake.emit("hotkey-pressed");
    await settle();
    expect(fake.callsOf("start_recording")).toHaveLength(1);
    expect(fake.commands().at(-1)).toBe("plugin:window|show");
    expect(screen.getByTestId("waveform")).toBeTruthy();
  });

  it("shows the word count of the result and the error of a failed start", async () => {
    const { fake, settle } = await page("overlay", (f) => {
      answerBootstrap(f, { autoDismissOverlay: false });
      f.on("start_recording", null).on("stop_recording", {
        text: "a",
        wordCount: 1,
        durationMs: 1,
        wasCleanedUp: false,
      });
    });
    fake.emit("hotkey-pressed");
    await settle();
    fake.emit("hotkey-released");
    await settle();
    expect(screen.getByText("1 word")).toBeTruthy();
    fake.on("start_recording", () => {
      throw "mic_not_found";
    });
    fake.emit("hotkey-pressed");
    await settle();
    expect(screen.getByText("No microphone detected")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    await settle();
    expect(document.querySelector("[data-status]")?.getAttribute("data-status")).toBe("idle");
  });
});

describe("AppRoot outside the program windows", () => {
  it.each([
    ["/?mode=app", "AppPreviewPage", "app"],
    ["/?mode=other", "LandingPage", "site"],
    ["/", "LandingPage", "site"],
  ])("%s shows %s", async (url, expected, surface) => {
    window.history.replaceState(null, "", url);
    const { fake } = await page(null);
    expect(drawn()).toBe(expected);
    expect(document.documentElement.getAttribute("data-surface")).toBe(surface);
    expect(fake.calls).toEqual([]);
  });
});
