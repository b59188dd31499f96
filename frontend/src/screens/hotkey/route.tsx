import { useEffect, useState } from "react";
import { createCommandClient } from "../../commands/client";
import { useAppStore } from "../../store/appStore";
import type { HotkeyRoute } from "../../store/types";
import { cx, darkButton } from "../../kit";

/**
 * How the hotkey reaches the program, for `hotkey` (the page's, so that the lines follow a change at
 * once); asked again when the listener's state changes. Null until the first answer, and where the
 * program reads the keys itself.
 */
export function useHotkeyRoute(hotkey: string): HotkeyRoute | null {
  const status = useAppStore((s) => s.hotkeyStatus);
  const [route, setRoute] = useState<HotkeyRoute | null>(null);
  useEffect(() => {
    let live = true;
    createCommandClient()
      .getHotkeyRoute(hotkey)
      .then(
        (answer) => live && setRoute(answer.route === "keys" ? null : answer),
        () => {},
      );
    return () => {
      live = false;
    };
  }, [hotkey, status]);
  return route;
}

const swayConfig = "~/.config/sway/config";
const linesBox = cx(
  "min-w-0 flex-1 overflow-x-auto rounded-lg border border-line bg-wash px-3 py-2",
  "font-mono text-[11px] text-ink-body",
);

/** What a capture says instead of offering the system capture, where the desktop owns the keys. */
export function routeCaptureHint(route: HotkeyRoute): string {
  return route.route === "desktopShortcut"
    ? "The desktop has the last word: it may keep a shortcut it stored. Change it in its shortcut settings."
    : `Keys this window does not see can't be captured here. Once set, put the new lines into ${swayConfig}.`;
}

/** The desktop's trigger, or the compositor's lines with a copy button, under the hotkey. */
export function HotkeyRouteNote({ route, className }: { route: HotkeyRoute; className?: string }) {
  const [copied, setCopied] = useState(false);
  if (route.route === "desktopShortcut")
    return (
      <div className={cx("text-[11px] text-bransel-stone-500", className)} data-testid="hotkey-route">
        {route.trigger
          ? `The desktop runs this shortcut as ${route.trigger}. Change it in the desktop's shortcut settings.`
          : "The desktop has not bound the shortcut yet: accept its prompt, or bind it in its shortcut settings."}
      </div>
    );
  const copy = () =>
    navigator.clipboard.writeText(route.bindings.join("\n") + "\n").then(
      () => setCopied(true),
      () => {},
    );
  return (
    <div className={cx("space-y-2 text-[11px] text-bransel-stone-500", className)} data-testid="hotkey-route">
      <p>
        {`This desktop lets no program read the keys of other windows. Add these lines to ${swayConfig}, ` +
          "then reload it (swaymsg reload):"}
      </p>
      {route.bindingsError ? (
        <p className="text-bransel-amber-600">{route.bindingsError}</p>
      ) : (
        <div className="flex items-start gap-3">
          <pre className={linesBox}>{route.bindings.join("\n")}</pre>
          <button type="button" className={darkButton} onClick={() => void copy()}>
            {copied ? "Copied" : "Copy lines"}
          </button>
        </div>
      )}
    </div>
  );
}
