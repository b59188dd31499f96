import { PendingScreen } from "./PendingScreen";

export function OnboardingFlow() {
  return <PendingScreen title="Onboarding" />;
}
