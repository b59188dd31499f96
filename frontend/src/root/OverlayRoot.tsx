import { useEffect } from "react";
import { OverlayPill } from "../overlay/OverlayPill";
import { dictationAllowed, useAppStore } from "../store/appStore";
import { ErrorBoundary } from "./ErrorBoundary";
import { useOverlayWindowHiding, useSettingsSync } from "./hooks";
import { markSurface } from "./surface";

/** The overlay window's page (overlay.html): only what the pill needs. */
export function OverlayRoot() {
  useEffect(() => markSurface("overlay"), []);
  useSettingsSync(true);
  useOverlayWindowHiding(true);
  const allowed = useAppStore((s) => s.authLoaded && dictationAllowed(s));
  if (!allowed) return null;
  return (
    <ErrorBoundary fallback="overlay">
      <OverlayPill />
    </ErrorBoundary>
  );
}
