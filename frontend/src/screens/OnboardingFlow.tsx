import { PendingScreen } from "./PendingScreen";

export function OnboardingFlow() {
  return <PendingScreen screen="OnboardingFlow" title="Onboarding" />;
}
