export { AppLogo } from "./AppLogo";
export { Button } from "./Button";
export { ToggleSwitch } from "./ToggleSwitch";
export { SelectMenu } from "./SelectMenu";
export { SegmentedControl, type Option } from "./SegmentedControl";
export { KeyChip } from "./KeyChip";
export { SectionCard } from "./SectionCard";
export { ConfirmDialog } from "./ConfirmDialog";
export { useCleanupToggleController } from "./cleanupToggle";
