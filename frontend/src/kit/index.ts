export { AppLogo } from "./AppLogo";
export { cardSurface, cx, darkButton, textLink } from "./classes";
export { Button } from "./Button";
export { ToggleSwitch } from "./ToggleSwitch";
export { SelectMenu } from "./SelectMenu";
export { SegmentedControl, type Option } from "./SegmentedControl";
export { KeyChip } from "./KeyChip";
export { KeyChips } from "./KeyChips";
export { Row, Section, SectionCard } from "./SectionCard";
export { ConfirmDialog } from "./ConfirmDialog";
export { NotSaved } from "./NotSaved";
export { WindowControls, WindowStrip } from "./WindowControls";
export { useCleanupFailure, useCleanupState, useCleanupToggleController } from "./cleanupToggle";
export {
  cleanupLines,
  cleanupState,
  cleanupTones,
  cleanupWords,
  llmFilesPresent,
  type CleanupState,
  type CleanupTone,
} from "./cleanupStatus";
