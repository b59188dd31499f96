import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridge } from "../../bridge";
import { FakeBridge, flush } from "../../bridge/fake";
import { createCommandClient } from "../../commands/client";
import { appStore, initialFields, lockedAuthState } from "../../store/appStore";
import type { AuthState } from "../../store/types";
import { SignInScreen } from "../SignInScreen";
import {
  browserOpenFailedMessage,
  keyringMessage,
  lockedKeyringMessage,
  runSignIn,
  signInErrorMessage,
  statusTexts,
} from "./signIn";

const signedIn: AuthState = { ...lockedAuthState, status: "authenticated", deviceId: "dev-1", email: "a@b.c" };

describe("statusTexts", () => {
  it.each([
    ["linux", "Sign in with your Bransel account in the browser to unlock the Bransel Flow desktop app for Linux."],
    ["mac", "Sign in with your Bransel account in the browser to unlock the macOS or Windows desktop app."],
  ] as const)("the locked screen on %s names the app it unlocks", (desktop, description) => {
    expect(statusTexts("locked", desktop, null)).toEqual({ label: "Authentication required", description });
  });

  const websiteWait =
    "Finish signing in on the Bransel website. " +
    "Bransel Flow will unlock as soon as the browser returns to the desktop app.";
  it.each([
    [
      "the program's own service",
      { embedded: true, host: "127.0.0.1:4100" },
      "Finish signing in on the page of this computer's own account service in your browser. " +
        "Bransel Flow will unlock as soon as the browser returns to the desktop app.",
    ],
    ["a configured service", { embedded: false, host: "accounts.example.org" }, websiteWait],
    ["a service not yet known", null, websiteWait],
  ] as const)("the waiting text under %s names where the sign-in is finished", (_, service, description) => {
    expect(statusTexts("authenticating", "linux", service)).toEqual({
      label: "Browser sign-in in progress",
      description,
    });
  });
});

describe("signInErrorMessage", () => {
  it.each([
    ["auth_timeout", "Sign-in timed out before the browser returned to Bransel Flow. Try again."],
    ["auth_cancelled then auth_timeout", "Sign-in timed out before the browser returned to Bransel Flow. Try again."],
    ["auth_cancelled", "Browser authentication was cancelled before Bransel Flow received the callback."],
    [
      "Failed to bind local auth callback port: Address in use",
      "Bransel Flow could not open a local callback port. Close other copies of the app and try again.",
    ],
    ["auth_not_started", "The browser auth session expired before completion. Start sign-in again."],
    ["x auth_state_mismatch y", "The browser callback did not match the desktop auth request. Start sign-in again."],
    [
      'invalid_auth_base_url: BRANSEL_AUTH_BASE_URL is not an http or https address: "accounts.example"',
      "The account service address in BRANSEL_AUTH_BASE_URL is not an http or https address. " +
        "Correct it, or unset it to use Bransel Flow's own, and start the app again.",
    ],
    [
      "auth_service_unavailable: the program's own account service is not running",
      "Bransel Flow's own account service is not running, so sign-in cannot start. The app's log says why.",
    ],
    [
      "auth_service_unavailable: the program's own account service is not running: " +
        "SHA-256 digests cannot be made without libcrypto.so.3: file too short",
      "Bransel Flow's own account service is not running, so sign-in cannot start. " +
        "The reason: SHA-256 digests cannot be made without libcrypto.so.3: file too short",
    ],
    ["Failed to access system keychain: The name org.freedesktop.secrets was not provided", keyringMessage],
    ["Failed to store desktop tokens in keychain: Cannot create an item in a locked collection", lockedKeyringMessage],
    ["Failed to store desktop tokens in keychain: the keyring is locked and was not unlocked", lockedKeyringMessage],
    ["Failed to read desktop tokens from keychain: x", "Authentication failed. Try again."],
    ["already_authenticated", "Authentication failed. Try again."],
    ["auth_in_progress", "Authentication failed. Try again."],
    [undefined, "Authentication failed. Try again."],
  ])("%j reads %j", (error, message) => {
    expect(signInErrorMessage(error)).toBe(message);
  });
});

function native() {
  const fake = new FakeBridge()
    .on("begin_browser_auth", () => ({
      url: `https://account.example/sign-in?n=${fake.callsOf("begin_browser_auth").length}`,
    }))
    .on("plugin:shell|open", null)
    .on("complete_browser_auth", signedIn);
  const client = createCommandClient(fake);
  const seen: AuthState[] = [];
  const deps = {
    beginBrowserAuth: client.beginBrowserAuth,
    completeBrowserAuth: client.completeBrowserAuth,
    openBrowser: (path: string) => fake.invoke("plugin:shell|open", { path }),
    setAuthState: (a: AuthState) => seen.push(a),
  };
  const opened = () => fake.callsOf("plugin:shell|open").map((c) => c.args?.path);
  return { fake, deps, seen, opened };
}

describe("runSignIn", () => {
  it("begins, opens the address once, waits for completion and stores the answer", async () => {
    const n = native();
    expect(await runSignIn(n.deps, "locked")).toEqual({ message: null, unopenedUrl: null });
    expect(n.fake.commands()).toEqual(["begin_browser_auth", "plugin:shell|open", "complete_browser_auth"]);
    expect(n.opened()).toEqual(["https://account.example/sign-in?n=1"]);
    expect(n.seen).toEqual([signedIn]);
  });

  it("finishes a pending sign-in without beginning, and begins again when the native side holds none", async () => {
    const n = native();
    let completes = 0;
    n.fake.on("complete_browser_auth", () => {
      if (completes++ === 0) throw "auth_not_started";
      return signedIn;
    });
    expect((await runSignIn(n.deps, "authenticating")).message).toBeNull();
    expect(n.fake.commands()).toEqual([
      "complete_browser_auth",
      "begin_browser_auth",
      "plugin:shell|open",
      "complete_browser_auth",
    ]);
    expect(n.seen).toEqual([signedIn]);
  });

  it.each([
    ["locked", "auth_not_started", "The browser auth session expired before completion. Start sign-in again."],
    ["locked", "auth_timeout", "Sign-in timed out before the browser returned to Bransel Flow. Try again."],
    ["authenticating", "auth_not_started", "The browser auth session expired before completion. Start sign-in again."],
  ])("shown as %s, a completion failing with %s reads its message", async (status, failure, message) => {
    const n = native();
    n.fake.on("complete_browser_auth", () => {
      throw failure;
    });
    expect((await runSignIn(n.deps, status)).message).toBe(message);
    expect(n.seen).toEqual([]);
  });

  it("a failed begin ends the attempt before the wait", async () => {
    const n = native();
    n.fake.on("begin_browser_auth", () => {
      throw "Failed to bind local auth callback port: in use";
    });
    const outcome = await runSignIn(n.deps, "locked");
    expect(outcome.message).toBe(
      "Bransel Flow could not open a local callback port. Close other copies of the app and try again.",
    );
    expect(n.fake.commands()).toEqual(["begin_browser_auth"]);
  });

  it("a browser that cannot be opened ends the attempt at once, and the retry opens the same address", async () => {
    const n = native();
    n.fake.on("plugin:shell|open", () => {
      throw "refused";
    });
    const first = await runSignIn(n.deps, "locked");
    expect(first).toEqual({ message: browserOpenFailedMessage, unopenedUrl: "https://account.example/sign-in?n=1" });
    expect(n.fake.commands()).toEqual(["begin_browser_auth", "plugin:shell|open"]);
    n.fake.on("plugin:shell|open", null);
    expect((await runSignIn(n.deps, "authenticating", first.unopenedUrl)).message).toBeNull();
    expect(n.fake.commands().slice(2)).toEqual(["plugin:shell|open", "complete_browser_auth"]);
    expect(n.opened()).toEqual([first.unopenedUrl, first.unopenedUrl]);
  });
});

describe("SignInScreen", () => {
  let fake: FakeBridge;
  beforeEach(() => {
    appStore.setState(initialFields());
    fake = new FakeBridge().on("plugin:shell|open", null);
    setBridge(fake);
  });
  afterEach(() => {
    cleanup();
    setBridge(null);
  });

  it("shows the device id once the sign-in announces it, and the waiting text while busy", async () => {
    fake.hold("complete_browser_auth");
    fake.on("begin_browser_auth", () => {
      appStore.getState().setAuthState({ ...lockedAuthState, status: "authenticating", deviceId: "dev-9" });
      return { url: "https://account.example/x" };
    });
    render(<SignInScreen />);
    expect(screen.getByTestId("device-id").textContent).toBe(
      "A device ID will be issued as soon as the auth flow starts.",
    );
    fireEvent.click(screen.getByRole("button", { name: /Open browser sign-in/ }));
    await act(flush);
    expect(screen.getByTestId("device-id").textContent).toBe("Device ID: dev-9");
    expect(screen.getByTestId("status-label").textContent).toBe("Browser sign-in in progress");
    expect(screen.getByRole<HTMLButtonElement>("button", { name: /Waiting for browser/ }).disabled).toBe(true);
    await act(async () => {
      appStore.getState().setAuthState({ ...lockedAuthState, deviceId: "dev-9" });
      fake.release("complete_browser_auth").reject("auth_timeout");
      await flush();
    });
    expect(screen.getByRole("alert").textContent).toBe(
      "Sign-in timed out before the browser returned to Bransel Flow. Try again.",
    );
    expect(screen.getByTestId("status-label").textContent).toBe("Authentication required");
    expect(screen.getByRole("link", { name: "Contact support" }).getAttribute("href")).toMatch(
      /^mailto:.+\?subject=Bransel%20Flow%20Desktop%20Auth$/,
    );
  });

  it.each([
    [{ embedded: true, host: "127.0.0.1:40123" }, "Browser sign-in uses this computer's own account service."],
    [{ embedded: false, host: "accounts.example.org" }, "Browser sign-in uses accounts.example.org."],
  ])("names the account service the program says it uses (%j)", async (service, sentence) => {
    fake.on("get_account_service", service);
    render(<SignInScreen />);
    expect(screen.getByTestId("account-service").textContent).not.toContain("Browser sign-in uses");
    await act(flush);
    expect(screen.getByTestId("account-service").textContent?.slice(0, sentence.length + 1)).toBe(`${sentence} `);
  });

  it("cancels the wait from the screen: the native side ends it, and no failure is shown", async () => {
    fake.hold("complete_browser_auth");
    fake.on("begin_browser_auth", { url: "https://account.example/x" });
    fake.on("cancel_browser_auth", () => {
      fake.release("complete_browser_auth").reject("auth_cancelled");
      return { ...lockedAuthState, deviceId: "dev-9" };
    });
    render(<SignInScreen />);
    expect(screen.queryByRole("button", { name: /Cancel sign-in/ })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /Open browser sign-in/ }));
    await act(flush);
    fireEvent.click(screen.getByRole("button", { name: /Cancel sign-in/ }));
    await act(flush);
    expect(fake.commands()).toContain("cancel_browser_auth");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByRole("button", { name: /Cancel sign-in/ })).toBeNull();
    expect(screen.getByRole<HTMLButtonElement>("button", { name: /Open browser sign-in/ }).disabled).toBe(false);
  });
});
