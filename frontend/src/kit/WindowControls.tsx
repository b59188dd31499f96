import { Minus, Square, X } from "lucide-react";
import { nativeWindow } from "../bridge";
import { cx } from "./classes";

/** On the navy title strip, or on a light page. */
export type WindowControlsTone = "dark" | "light";

const tones: Record<WindowControlsTone, string> = {
  dark: "text-white/70 hover:bg-white/10 hover:text-white",
  light: "text-bransel-stone-500 hover:bg-black/5 hover:text-bransel-stone-900",
};

const run = (op: () => Promise<unknown>) => () => void op().catch(() => {});

/**
 * Minimize, maximize and close of a window without a title bar, each 46 px wide and as high as the strip
 * that holds them; close goes through the window's own close handling (hide, or quit without a tray).
 */
export function WindowControls({ tone }: { tone: WindowControlsTone }) {
  const control = cx("flex h-full w-[46px] items-center justify-center", tones[tone]);
  return (
    <div className="flex h-full">
      <button type="button" aria-label="Minimize" className={control} onClick={run(nativeWindow.minimize)}>
        <Minus size={16} />
      </button>
      <button type="button" aria-label="Maximize" className={control} onClick={run(nativeWindow.toggleMaximize)}>
        <Square size={12} />
      </button>
      <button
        type="button"
        aria-label="Close"
        className={cx(control, "hover:bg-red-600 hover:text-white")}
        onClick={run(nativeWindow.close)}
      >
        <X size={16} />
      </button>
    </div>
  );
}

/** A light page's own window strip: a drag region across the top with the controls at its right. */
export function WindowStrip() {
  return (
    <div data-drag-region className="absolute inset-x-0 top-0 z-50 flex h-10 justify-end" data-testid="window-strip">
      <WindowControls tone="light" />
    </div>
  );
}
