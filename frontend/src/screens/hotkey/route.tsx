import { useEffect, useState } from "react";
import { createCommandClient } from "../../commands/client";
import { appStore, useAppStore } from "../../store/appStore";
import type { HotkeyRoute } from "../../store/types";
import { cx, darkButton, ToggleSwitch } from "../../kit";
import { desktopOf } from "../../kit/desktop";
import { hotkeyLabels } from "./keys";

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
  if (route.route === "desktopShortcut")
    return route.desktop === "GNOME"
      ? `GNOME has the last word: it keeps a shortcut it stored. Change it in GNOME's Settings: ${gnomeShortcutPlace}.`
      : "The desktop has the last word: it may keep a shortcut it stored. Change it in its shortcut settings.";
  if (route.route === "customShortcut")
    return "Keys this window does not see can't be captured here. Once set, add the shortcut to GNOME again.";
  return `Keys this window does not see can't be captured here. Once set, put the new lines into ${swayConfig}.`;
}

/** Where GNOME's Settings list an app's global shortcuts (GNOME 48), in GNOME's own words. */
export const gnomeShortcutPlace = "Apps > Bransel TTS > Global Shortcuts";

/** Where GNOME's Settings list the custom shortcuts, in GNOME's own words. */
export const gnomeCustomShortcutPlace = "Keyboard > View and Customize Shortcuts > Custom Shortcuts";

function desktopShortcutText(route: HotkeyRoute): string {
  if (route.desktop !== "GNOME")
    return route.trigger
      ? `The desktop runs this shortcut as ${route.trigger}. Change it in the desktop's shortcut settings.`
      : "The desktop has not bound the shortcut yet: accept its prompt, or bind it in its shortcut settings.";
  const proposed = "The hotkey set here is only proposed to GNOME: a shortcut GNOME stored stays until changed there.";
  return route.trigger
    ? `GNOME runs this shortcut as ${route.trigger}. To change it, open GNOME's Settings: ` +
        `${gnomeShortcutPlace}. ${proposed}`
    : "GNOME has not bound the shortcut yet: add it when GNOME asks, or in GNOME's Settings: " +
        `${gnomeShortcutPlace}. ${proposed}`;
}

/** The desktop's trigger, GNOME's custom shortcut, or the compositor's lines with a copy button, under the hotkey. */
export function HotkeyRouteNote({ route, className }: { route: HotkeyRoute; className?: string }) {
  const [copied, setCopied] = useState(false);
  if (route.route === "desktopShortcut")
    return (
      <div className={cx("text-[11px] text-bransel-stone-500", className)} data-testid="hotkey-route">
        {desktopShortcutText(route)}
      </div>
    );
  if (route.route === "customShortcut") return <CustomShortcutNote route={route} className={className} />;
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

type Adding = { phase: "idle" | "adding" | "added" } | { phase: "failed"; error: string };

/**
 * GNOME without a global-shortcut service: the program adds, when asked, a custom shortcut of GNOME's
 * keyboard settings that runs its toggle on the stored hotkey; a changed hotkey needs it added again.
 */
function CustomShortcutNote({ route, className }: { route: HotkeyRoute; className?: string }) {
  const hotkey = useAppStore((s) => s.hotkey);
  const [adding, setAdding] = useState<Adding>({ phase: "idle" });
  useEffect(() => setAdding({ phase: "idle" }), [hotkey]);
  const add = () => {
    setAdding({ phase: "adding" });
    createCommandClient()
      .addCustomShortcut()
      .then(
        () => setAdding({ phase: "added" }),
        (error: unknown) => setAdding({ phase: "failed", error: String(error) }),
      );
  };
  const keys = hotkeyLabels(hotkey, desktopOf()).join("+");
  return (
    <div className={cx("space-y-2 text-[11px] text-bransel-stone-500", className)} data-testid="hotkey-route">
      <p>
        {"This GNOME has no global shortcut service. A custom shortcut in GNOME's keyboard settings can run " +
          `${route.command} when you press ${keys}: the first press starts a dictation, the next one ends it.`}
      </p>
      <div className="flex items-center gap-3">
        <button type="button" className={darkButton} disabled={adding.phase === "adding"} onClick={add}>
          {adding.phase === "adding" ? "Adding..." : "Add shortcut to GNOME"}
        </button>
        {adding.phase === "added" && (
          <span role="status">
            {`Added. GNOME's Settings list it under ${gnomeCustomShortcutPlace}. After changing the hotkey, ` +
              "add it again."}
          </span>
        )}
      </div>
      {adding.phase === "failed" && (
        <p role="alert" className="text-bransel-amber-600">
          {adding.error}
        </p>
      )}
    </div>
  );
}

/** Where nothing names the focused window, the user chooses the paste keys of every window. */
export const pasteKeysTitle = "Paste with Ctrl+Shift+V";

export function pasteKeysDescription(route: HotkeyRoute): string {
  return (
    `${route.desktop === "GNOME" ? "GNOME does" : "This desktop does"} not tell Bransel Flow which window ` +
    "has the focus, so every window gets the same paste keys. Turn this on to dictate into a terminal, " +
    "which pastes with Ctrl+Shift+V; most other apps paste only with Ctrl+V."
  );
}

export function PasteKeysSwitch() {
  const on = useAppStore((s) => s.pasteWithCtrlShiftV);
  return (
    <ToggleSwitch
      checked={on}
      aria-label={pasteKeysTitle}
      onChange={(value) => appStore.getState().updateSettings({ pasteWithCtrlShiftV: value })}
    />
  );
}
