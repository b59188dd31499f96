import { cx } from "./classes";

export interface Option<T> {
  value: T;
  label: string;
}

export interface SegmentedControlProps<T> {
  options: readonly Option<T>[];
  value: T;
  onChange: (value: T) => void;
}

export function SegmentedControl<T>({ options, value, onChange }: SegmentedControlProps<T>) {
  return (
    <div className="inline-flex rounded-lg border border-card-border bg-surface p-[3px]">
      {options.map((option) => {
        const selected = option.value === value;
        return (
          <button
            key={String(option.value)}
            type="button"
            aria-pressed={selected}
            onClick={() => onChange(option.value)}
            className={cx(
              "rounded-md px-4 py-1.5 text-xs font-medium transition-all duration-200 ease-spring",
              selected ? "bg-white text-contrast shadow-segment" : "text-control-idle hover:text-control-hover",
            )}
          >
            {option.label}
          </button>
        );
      })}
    </div>
  );
}
