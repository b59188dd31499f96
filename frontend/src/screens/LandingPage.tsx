import { PendingScreen } from "./PendingScreen";

export function LandingPage() {
  return <PendingScreen screen="LandingPage" title="Bransel TTS" />;
}
