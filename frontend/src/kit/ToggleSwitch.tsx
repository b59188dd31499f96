import { cx } from "./classes";

export interface ToggleSwitchProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  "aria-label"?: string;
}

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
      className={cx(
        "relative h-[22px] w-10 shrink-0 rounded-full border transition-colors duration-200",
        checked ? "border-toggle-on-line bg-toggle-on" : "border-toggle-off-line bg-toggle-off",
        disabled ? "cursor-not-allowed opacity-50" : "cursor-pointer",
      )}
    >
      <span
        className={cx(
          "absolute top-[2px] h-[18px] w-[18px] rounded-full bg-white",
          "shadow-thumb transition-[left] duration-200 ease-spring",
        )}
        style={{ left: checked ? 20 : 2 }}
      />
    </button>
  );
}
