import { cx } from "./classes";

export interface KeyChipProps {
  keyLabel: string;
  variant?: "default" | "glass";
}

const looks = {
  default: cx(
    "min-w-[28px] px-2 py-0.5 text-xs font-medium text-keycap-ink",
    "border-keycap-line bg-gradient-to-b from-keycap-top to-keycap-bottom shadow-keycap",
  ),
  glass: cx(
    "min-w-[30px] px-2.5 py-1 text-[11px] font-semibold tracking-[0.01em] text-white",
    "border-white/[0.16] bg-gradient-to-b from-white/[0.18] to-white/[0.11] shadow-keycap-dark",
  ),
};

export function KeyChip({ keyLabel, variant = "default" }: KeyChipProps) {
  return (
    <kbd className={`inline-flex items-center justify-center rounded-lg border font-mono ${looks[variant]}`}>
      {keyLabel}
    </kbd>
  );
}
