import { PendingScreen } from "./PendingScreen";

export function AppPreviewPage() {
  return <PendingScreen screen="AppPreviewPage" title="Bransel TTS" />;
}
