import { useEffect } from "react";
import { bridge } from "../bridge";
import { OverlayPill } from "../overlay/OverlayPill";
import { AppPreviewPage } from "../screens/AppPreviewPage";
import { LandingPage } from "../screens/LandingPage";
import { MainShell } from "../screens/MainShell";
import { OnboardingFlow } from "../screens/OnboardingFlow";
import { SignInScreen } from "../screens/SignInScreen";
import { dictationAllowed, useAppStore } from "../store/appStore";
import { ErrorBoundary } from "./ErrorBoundary";
import {
  useGujaratiStatusWatcher,
  useOverlayWindowHiding,
  useSessionRefresher,
  useSettingsSync,
} from "./hooks";
import { StartupScreen } from "./StartupScreen";
import { markSurface, resolveLabel, resolveSurface } from "./surface";

function OverlayWindow() {
  const allowed = useAppStore((s) => s.authLoaded && dictationAllowed(s));
  if (!allowed) return null;
  return (
    <ErrorBoundary fallback="overlay">
      <OverlayPill />
    </ErrorBoundary>
  );
}

function MainWindow() {
  const loaded = useAppStore((s) => s.settingsLoaded && s.authLoaded);
  const signedIn = useAppStore((s) => s.authState.status === "authenticated");
  const onboarded = useAppStore((s) => s.onboardingComplete);
  if (!loaded) return <StartupScreen />;
  return (
    <ErrorBoundary fallback="settings">
      {!signedIn ? <SignInScreen /> : onboarded ? <MainShell /> : <OnboardingFlow />}
    </ErrorBoundary>
  );
}

export function AppRoot() {
  const href = typeof window === "undefined" ? undefined : window.location.href;
  const label = resolveLabel(bridge().windowLabel, href);
  const surface = resolveSurface(label, href);
  const isOverlay = label === "overlay";

  useEffect(() => markSurface(surface), [surface]);
  useSettingsSync(label !== null);
  useSessionRefresher(label !== null && !isOverlay);
  useGujaratiStatusWatcher(label !== null && !isOverlay);
  useOverlayWindowHiding(isOverlay);

  if (isOverlay) return <OverlayWindow />;
  if (label !== null) return <MainWindow />;
  return surface === "app" ? <AppPreviewPage /> : <LandingPage />;
}
