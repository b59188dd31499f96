import { PendingScreen } from "./PendingScreen";

export function MainShell() {
  return <PendingScreen screen="MainShell" title="Bransel TTS" />;
}
