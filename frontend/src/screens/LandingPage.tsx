import { PendingScreen } from "./PendingScreen";

export function LandingPage() {
  return <PendingScreen title="Bransel TTS" />;
}
