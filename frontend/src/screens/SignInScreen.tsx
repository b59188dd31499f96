import { ExternalLink, ShieldCheck, ShieldOff, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { openExternal } from "../bridge";
import { createCommandClient } from "../commands/client";
import { useAnswer } from "../commands/useAnswer";
import { AppLogo, Button, cardSurface, cx, WindowStrip } from "../kit";
import { appStore, useAppStore } from "../store/appStore";
import { supportEmail } from "./brand";
import { desktopOf } from "../kit/desktop";
import { buttonText, runSignIn, serviceName, statusTexts } from "./signin/signIn";
import type { AccountService } from "../store/types";

const caption = "text-[11px] font-semibold uppercase tracking-[0.16em]";

/** The account service the program signs in with, once it has said; none before or when it cannot. */
function useAccountService(): AccountService | null {
  return useAnswer<AccountService | null>(() => createCommandClient().getAccountService(), null);
}

export function SignInScreen() {
  const status = useAppStore((s) => s.authState.status);
  const deviceId = useAppStore((s) => s.authState.deviceId);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [unopenedUrl, setUnopenedUrl] = useState<string | null>(null);
  // The user ended the wait: its "cancelled" answer is no failure to report.
  const cancelRequested = useRef(false);
  const authenticating = status === "authenticating";
  const desktop = desktopOf();
  const service = useAccountService();
  const texts = statusTexts(status, desktop, service);

  // A sign-in that the native side ended makes the unopened address useless.
  useEffect(() => {
    if (!authenticating) setUnopenedUrl(null);
  }, [authenticating]);

  const signIn = async () => {
    cancelRequested.current = false;
    setBusy(true);
    setMessage(null);
    const client = createCommandClient();
    const outcome = await runSignIn(
      {
        beginBrowserAuth: client.beginBrowserAuth,
        completeBrowserAuth: client.completeBrowserAuth,
        openBrowser: openExternal,
        setAuthState: (auth) => appStore.getState().setAuthState(auth),
      },
      status,
      unopenedUrl,
    );
    setMessage(cancelRequested.current ? null : outcome.message);
    setUnopenedUrl(outcome.unopenedUrl);
    setBusy(false);
  };

  const cancel = () => {
    cancelRequested.current = true;
    createCommandClient()
      .cancelBrowserAuth()
      .then((auth) => appStore.getState().setAuthState(auth))
      .catch(() => {});
  };

  return (
    <div
      data-screen="SignInScreen"
      className={cx(
        "relative h-full min-h-screen w-full overflow-hidden",
        "bg-gradient-to-b from-backdrop-top to-backdrop-bottom",
      )}
    >
      {desktop !== "mac" && <WindowStrip />}
      <div className="pointer-events-none absolute right-0 top-0 h-[420px] w-[420px] rounded-full bg-glow-sign-in" />
      {/* Scrolls below the window strip; the card's auto margins centre it only while it fits, so a
          card taller than the window starts at the top and scrolls. */}
      <div
        data-testid="sign-in-scroll"
        className={cx(
          "absolute inset-x-0 bottom-0 flex overflow-auto px-6 py-6",
          desktop === "mac" ? "top-0" : "top-10",
        )}
      >
        <div
          className={cx(
            "relative m-auto grid min-h-[620px] w-full max-w-[920px] shrink-0 overflow-hidden rounded-[34px]",
            "border border-white/80 bg-white/[0.92] shadow-sign-in backdrop-blur-xl lg:grid-cols-[0.95fr_1.05fr]",
          )}
        >
          <div
            className={cx(
              "relative overflow-hidden bg-gradient-to-b from-panel-dark-top",
              "to-panel-dark-bottom px-10 py-12 text-white",
            )}
          >
            <div
              className={cx(
                "pointer-events-none absolute -left-24 -top-24 h-72 w-72",
                "rounded-full bg-glow-sign-in-panel",
              )}
            />
            <div
              className={cx(
                "pointer-events-none absolute -bottom-10 right-6 h-40",
                "w-40 rounded-full bg-bransel-yellow/[0.15] blur-3xl",
              )}
            />
            <div
              className={cx(
                "pointer-events-none absolute bottom-32 -left-10 h-48",
                "w-48 rounded-full bg-accent-cool/20 blur-3xl",
              )}
            />
            <div className="relative">
              <div className="flex h-16 w-16 items-center justify-center rounded-[22px] bg-white/10">
                <AppLogo size={28} />
              </div>
              <h1 className="mt-6 font-display text-[38px] font-black tracking-[-0.05em]">Bransel Flow</h1>
              <p className="mt-3 max-w-sm text-sm leading-7 text-white/[0.68]">
                The desktop app is locked until your browser authentication succeeds. Recording, hotkey capture, overlay
                activity, and AI features stay disabled until then.
              </p>
              <div className="mt-10 space-y-4">
                <div className="rounded-3xl border border-white/10 bg-white/[0.06] p-5">
                  <p className={`${caption} text-white/[0.38]`}>App state</p>
                  <div className="mt-3 flex items-start gap-3">
                    {authenticating ? (
                      <ShieldCheck size={18} className="mt-0.5 shrink-0 text-bransel-yellow" />
                    ) : (
                      <ShieldOff size={18} className="mt-0.5 shrink-0 text-white/[0.68]" />
                    )}
                    <div>
                      <p className="text-sm font-semibold" data-testid="status-label">
                        {texts.label}
                      </p>
                      <p className="text-xs leading-6 text-white/[0.52]">{texts.description}</p>
                    </div>
                  </div>
                </div>
                <div className="rounded-3xl border border-white/10 bg-white/[0.06] p-5">
                  <p className="text-sm leading-7 text-white/[0.56]" data-testid="account-service">
                    {service && (
                      <>
                        Browser sign-in uses <span className="font-semibold">{serviceName(service)}</span>.{" "}
                      </>
                    )}
                    After a successful sign-in, the browser returns to the app through a local callback on this device
                    only.
                  </p>
                </div>
              </div>
            </div>
          </div>
          <div className="flex items-center justify-center px-10 py-12">
            <div className="w-full max-w-[420px]">
              <span className="bransel-chip">
                <ShieldCheck size={12} />
                Desktop access
              </span>
              <h2 className="mt-4 font-display text-[34px] font-black tracking-[-0.04em] text-ink">
                Sign in to continue
              </h2>
              <p className="mt-2 text-sm leading-7 text-ink-muted">
                Use the browser to authenticate this device. Once connected, Bransel Flow will continue into onboarding
                or your workspace automatically.
              </p>
              <div className={cx("mt-8 rounded-[28px] p-6 shadow-card", cardSurface)}>
                <p className={`${caption} text-accent-ink`}>Desktop session</p>
                <p className="mt-2 text-sm font-semibold text-ink-body">
                  {authenticating ? "Waiting for browser callback" : "Desktop app is locked"}
                </p>
                <p className="mt-1 break-words text-sm text-ink-muted" data-testid="device-id">
                  {deviceId ? `Device ID: ${deviceId}` : "A device ID will be issued as soon as the auth flow starts."}
                </p>
                {message && (
                  <div
                    role="alert"
                    className={cx(
                      "mt-4 rounded-[18px] border border-danger-line bg-danger-wash",
                      "px-4 py-3 text-sm text-danger-ink",
                    )}
                  >
                    {message}
                  </div>
                )}
                <div className="mt-5 flex flex-wrap gap-3">
                  <Button className="min-w-[180px]" disabled={busy} onClick={() => void signIn()}>
                    <ExternalLink size={14} />
                    {buttonText(status, busy, unopenedUrl !== null && authenticating)}
                  </Button>
                  {busy && (
                    <Button variant="secondary" onClick={cancel}>
                      <X size={14} />
                      Cancel sign-in
                    </Button>
                  )}
                  <a
                    href={`mailto:${supportEmail}?subject=Bransel%20Flow%20Desktop%20Auth`}
                    target="_blank"
                    rel="noreferrer"
                    className={cx(
                      "inline-flex h-9 items-center rounded-lg border border-line-card",
                      "px-4 text-sm font-medium text-ink-body hover:bg-wash-faint",
                    )}
                  >
                    Contact support
                  </a>
                </div>
              </div>
            </div>
          </div>
        </div>
      </div>
    </div>
  );
}
