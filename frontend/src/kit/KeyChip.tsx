export interface KeyChipProps {
  keyLabel: string;
  variant?: "default" | "glass";
}

const looks = {
  default:
    "min-w-[28px] px-2 py-0.5 text-xs font-medium text-[#5b5132] border-[#ecd790] bg-gradient-to-b from-[#fffdf4] to-[#fff8de] shadow-[0_6px_16px_rgba(240,183,35,0.1)]",
  glass:
    "min-w-[30px] px-2.5 py-1 text-[11px] font-semibold tracking-[0.01em] text-white border-white/[0.16] bg-gradient-to-b from-white/[0.18] to-white/[0.11] shadow-[0_4px_12px_rgba(0,0,0,0.25)]",
};

export function KeyChip({ keyLabel, variant = "default" }: KeyChipProps) {
  return (
    <kbd className={`inline-flex items-center justify-center rounded-lg border font-mono ${looks[variant]}`}>
      {keyLabel}
    </kbd>
  );
}
