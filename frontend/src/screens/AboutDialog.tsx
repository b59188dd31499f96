import { appVersion } from "../bridge";
import { useAnswer } from "../commands/useAnswer";
import { AppLogo, cx } from "../kit";
import { appStore, useAppStore } from "../store/appStore";
import { supportEmail } from "./brand";

/** Reads the application version once; "..." until it is known or when it cannot be read. */
export function useAppVersion(): string {
  return useAnswer(appVersion, "...");
}

function AboutPanel() {
  const version = useAppVersion();
  const close = () => appStore.getState().setAboutModalOpen(false);
  const mail = `mailto:${supportEmail}`;
  return (
    <div
      data-testid="about-backdrop"
      className="fixed inset-0 z-[100] flex items-center justify-center bg-black/40 backdrop-blur-sm"
      onClick={close}
    >
      <div
        role="dialog"
        aria-label="About Bransel Flow"
        className="relative mx-4 w-full max-w-md rounded-2xl bg-white p-8 shadow-2xl"
        onClick={(e) => e.stopPropagation()}
      >
        <button
          type="button"
          aria-label="Close"
          onClick={close}
          className={cx(
            "absolute right-3 top-3 flex h-8 w-8 items-center justify-center rounded-lg",
            "text-control-idle hover:bg-surface hover:text-control-hover",
          )}
        >
          <svg width="14" height="14" viewBox="0 0 14 14" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round">
            <path d="M2 2L12 12M12 2L2 12" />
          </svg>
        </button>
        <div className="flex flex-col items-center text-center">
          <AppLogo size={64} />
          <h2 className="mt-4 font-display text-[28px] font-extrabold text-contrast">Bransel Flow</h2>
          <p className="mt-1 font-mono text-[13px] text-bransel-stone-500" data-testid="about-version">
            v{version}
          </p>
          <p className="mt-4 text-sm italic text-bransel-stone-500">
            {"Proprietary, local voice-to-text\nfor Bransel."}
          </p>
          <a
            href={mail}
            target="_blank"
            rel="noreferrer"
            className="mt-4 font-mono text-[13px] text-bransel-info hover:underline"
          >
            {supportEmail}
          </a>
          <p className="mt-4 text-sm text-bransel-success">Internal updates are managed by Bransel.</p>
          <p className="mt-4 text-xs text-bransel-stone-400">
            Support, updates, and distribution are handled through{" "}
            <a href={mail} target="_blank" rel="noreferrer" className="hover:underline">
              {supportEmail}
            </a>
          </p>
        </div>
      </div>
    </div>
  );
}

export function AboutDialog() {
  const open = useAppStore((s) => s.aboutModalOpen);
  return open ? <AboutPanel /> : null;
}
