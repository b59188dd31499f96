import type { AnswerCode } from "../../bridge/contract.generated";
import type { AccountService, AuthState, AuthStatus, BrowserAuthStart } from "../../store/types";
import type { Desktop } from "../../kit/desktop";

export const keyringMessage =
  "Bransel Flow could not keep your sign-in: the system keyring (Secret Service) is missing or locked. " +
  "Install a keyring such as gnome-keyring, start and unlock it, then sign in again.";

export const lockedKeyringMessage =
  "Bransel Flow could not use your sign-in: the system keyring is locked. Unlock it with your login password " +
  "when the desktop asks (or in Passwords and Keys), then try again.";

/** The reason the program gives after `lead` in `text`, when it gives one. */
function reasonAfter(text: string, lead: string): string | null {
  const at = text.indexOf(lead);
  return at < 0 ? null : text.slice(at + lead.length).trim() || null;
}

function ownServiceMessage(text: string): string {
  const reason = reasonAfter(text, "account service is not running:");
  return (
    "Bransel Flow's own account service is not running, so sign-in cannot start. " +
    (reason ? `The reason: ${reason}` : "The app's log says why.")
  );
}

// Answer codes are held to the contract (AnswerCode); the other markers are words of the program's error texts.
const messages: [string, string | ((text: string) => string)][] = [
  // Before the keyring markers below: a locked keyring is named as such, whatever failed on it.
  ["keyring is locked", lockedKeyringMessage],
  ["locked collection", lockedKeyringMessage],
  ["auth_timeout" satisfies AnswerCode, "Sign-in timed out before the browser returned to Bransel Flow. Try again."],
  [
    "auth_cancelled" satisfies AnswerCode,
    "Browser authentication was cancelled before Bransel Flow received the callback.",
  ],
  [
    "Failed to bind local auth callback port",
    "Bransel Flow could not open a local callback port. Close other copies of the app and try again.",
  ],
  ["auth_not_started" satisfies AnswerCode, "The browser auth session expired before completion. Start sign-in again."],
  [
    "auth_state_mismatch" satisfies AnswerCode,
    "The browser callback did not match the desktop auth request. Start sign-in again.",
  ],
  [
    "invalid_auth_base_url" satisfies AnswerCode,
    "The account service address in BRANSEL_AUTH_BASE_URL is not an http or https address. " +
      "Correct it, or unset it to use Bransel Flow's own, and start the app again.",
  ],
  ["auth_service_unavailable" satisfies AnswerCode, ownServiceMessage],
  ["Failed to access system keychain", keyringMessage],
  ["Failed to store desktop tokens in keychain", keyringMessage],
];

export const browserOpenFailedMessage =
  "Bransel Flow could not open your web browser. " +
  "Make sure a default browser is set up on this computer, then try again.";

/** The message for a failed sign-in, chosen by the first marker its text contains. */
export function signInErrorMessage(error: unknown): string {
  const text = String(error);
  const message = messages.find(([marker]) => text.includes(marker))?.[1] ?? "Authentication failed. Try again.";
  return typeof message === "string" ? message : message(text);
}

const lockedApp: Record<Desktop, string> = {
  mac: "the macOS or Windows desktop app",
  other: "the macOS or Windows desktop app",
  linux: "the Bransel Flow desktop app for Linux",
};

/** Where the browser sign-in is finished: the program's own service, or the configured (or not yet known) one. */
function signInPlace(service: AccountService | null): string {
  return service?.embedded ? `on the page of ${serviceName(service)} in your browser` : "on the Bransel website";
}

export function statusTexts(
  status: AuthStatus | string,
  desktop: Desktop,
  service: AccountService | null,
): { label: string; description: string } {
  return status === "authenticating"
    ? {
        label: "Browser sign-in in progress",
        description:
          `Finish signing in ${signInPlace(service)}. ` +
          "Bransel Flow will unlock as soon as the browser returns to the desktop app.",
      }
    : {
        label: "Authentication required",
        description: `Sign in with your Bransel account in the browser to unlock ${lockedApp[desktop]}.`,
      };
}

export function buttonText(status: AuthStatus | string, busy: boolean, retryOpen: boolean): string {
  if (busy) return "Waiting for browser...";
  if (retryOpen) return "Open browser again";
  return status === "authenticating" ? "Finish sign-in" : "Open browser sign-in";
}

export interface SignInDeps {
  beginBrowserAuth(): Promise<BrowserAuthStart>;
  openBrowser(url: string): Promise<unknown>;
  completeBrowserAuth(): Promise<AuthState>;
  setAuthState(auth: AuthState): void;
}

export interface SignInOutcome {
  message: string | null;
  /** The sign-in address the browser could not be opened with; a retry opens it again. */
  unopenedUrl: string | null;
}

class BrowserNotOpened extends Error {
  constructor(readonly url: string) {
    super("the browser could not be opened");
  }
}

/**
 * One press of the sign-in button. `status` is the account status shown at the press;
 * `unopenedUrl` the address of a pending sign-in whose browser could not be opened.
 */
export async function runSignIn(
  deps: SignInDeps,
  status: AuthStatus | string,
  unopenedUrl: string | null = null,
): Promise<SignInOutcome> {
  const open = async (url: string) => {
    try {
      await deps.openBrowser(url);
    } catch {
      throw new BrowserNotOpened(url);
    }
  };
  const beginAndOpen = async () => open((await deps.beginBrowserAuth()).url);
  try {
    if (unopenedUrl !== null && status === "authenticating") await open(unopenedUrl);
    else if (status !== "authenticating") await beginAndOpen();
    try {
      deps.setAuthState(await deps.completeBrowserAuth());
    } catch (error) {
      if (!(String(error).includes("auth_not_started" satisfies AnswerCode) && status === "authenticating"))
        throw error;
      await beginAndOpen();
      deps.setAuthState(await deps.completeBrowserAuth());
    }
    return { message: null, unopenedUrl: null };
  } catch (error) {
    if (error instanceof BrowserNotOpened) return { message: browserOpenFailedMessage, unopenedUrl: error.url };
    return { message: signInErrorMessage(error), unopenedUrl: null };
  }
}

/** How the sign-in screen names the account service in use. */
export function serviceName(service: AccountService): string {
  if (service.embedded) return "this computer's own account service";
  return service.host || "the configured account service";
}
