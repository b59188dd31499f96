import { PendingScreen } from "./PendingScreen";

export function MainShell() {
  return <PendingScreen title="Bransel TTS" />;
}
