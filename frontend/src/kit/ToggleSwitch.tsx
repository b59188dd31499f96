export interface ToggleSwitchProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  "aria-label"?: string;
}

const spring = "ease-[cubic-bezier(0.34,1.56,0.64,1)]";

export function ToggleSwitch({ checked, onChange, disabled = false, ...aria }: ToggleSwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={aria["aria-label"]}
      disabled={disabled}
      onClick={() => {
        if (!disabled) onChange(!checked);
      }}
      className={`relative h-[22px] w-10 shrink-0 rounded-full border transition-colors duration-200 ${
        checked ? "border-[#e8c13f] bg-[linear-gradient(135deg,#F4CC58,#F0B723)]" : "border-[#d8dfea] bg-[#e6ebf3]"
      } ${disabled ? "cursor-not-allowed opacity-50" : "cursor-pointer"}`}
    >
      <span
        className={`absolute top-[2px] h-[18px] w-[18px] rounded-full bg-white shadow-[0_1px_3px_rgba(15,23,42,0.2)] transition-[left] duration-200 ${spring}`}
        style={{ left: checked ? 20 : 2 }}
      />
    </button>
  );
}
