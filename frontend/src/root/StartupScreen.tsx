import { AppLogo } from "../kit/AppLogo";
import { cx } from "../kit/classes";

export function StartupScreen() {
  return (
    <div
      className={cx(
        "flex h-full w-full items-center justify-center bg-gradient-to-b",
        "from-backdrop-top to-backdrop-bottom",
      )}
    >
      <div
        className={cx(
          "w-[420px] rounded-[28px] border border-white/80 bg-white/90",
          "px-8 py-10 shadow-startup backdrop-blur-[24px]",
        )}
      >
        <div className="flex flex-col items-center gap-4 text-center">
          <div className="flex h-16 w-16 items-center justify-center rounded-[22px] bg-ink">
            <AppLogo size={28} />
          </div>
          <h1 className="font-display text-[28px] font-black tracking-[-0.04em] text-ink">Starting Bransel Flow</h1>
          <p className="text-sm leading-7 text-ink-muted">
            Loading your desktop workspace, dictation settings, and recent sessions.
          </p>
          <div className="h-1.5 w-full overflow-hidden rounded-full bg-track">
            <div className="h-full w-1/2 animate-pulse rounded-full bg-accent-cool" />
          </div>
        </div>
      </div>
    </div>
  );
}
