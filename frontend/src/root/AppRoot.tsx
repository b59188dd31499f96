import { useEffect } from "react";
import { bridge } from "../bridge";
import { AppPreviewPage } from "../screens/AppPreviewPage";
import { LandingPage } from "../screens/LandingPage";
import { MainShell } from "../screens/MainShell";
import { OnboardingFlow } from "../screens/OnboardingFlow";
import { SignInScreen } from "../screens/SignInScreen";
import { useAppStore } from "../store/appStore";
import { ErrorBoundary } from "./ErrorBoundary";
import { useGujaratiStatusWatcher, useSessionRefresher, useSettingsSync } from "./hooks";
import { StartupScreen } from "./StartupScreen";
import { markSurface, resolveLabel, resolveSurface } from "./surface";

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

/** The settings window's page (index.html), and the site and preview pages outside the program. */
export function AppRoot() {
  const href = typeof window === "undefined" ? undefined : window.location.href;
  const label = resolveLabel(bridge().windowLabel, href);
  const surface = resolveSurface(label, href);

  useEffect(() => markSurface(surface), [surface]);
  useSettingsSync(label !== null);
  useSessionRefresher(label !== null);
  useGujaratiStatusWatcher(label !== null);

  if (label !== null) return <MainWindow />;
  return surface === "app" ? <AppPreviewPage /> : <LandingPage />;
}
