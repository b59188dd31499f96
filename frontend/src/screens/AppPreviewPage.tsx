import { PendingScreen } from "./PendingScreen";

export function AppPreviewPage() {
  return <PendingScreen title="Bransel TTS" />;
}
