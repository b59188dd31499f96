import { ChevronDown } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import type { Option } from "./SegmentedControl";
import { cx } from "./classes";

export interface SelectMenuProps<T> {
  options: readonly Option<T>[];
  value: T;
  onChange: (value: T) => void;
  placeholder?: string;
}

interface Placement {
  top: number;
  left: number;
  width: number;
}

/** A dropdown whose list is drawn in a layer on the page body, following its field. */
export function SelectMenu<T>({ options, value, onChange, placeholder }: SelectMenuProps<T>) {
  const [open, setOpen] = useState(false);
  const [placement, setPlacement] = useState<Placement | null>(null);
  const field = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const selected = options.find((o) => o.value === value);

  const measure = useCallback(() => {
    const rect = field.current?.getBoundingClientRect();
    if (rect) setPlacement({ top: rect.bottom + 4, left: rect.left, width: rect.width });
  }, []);

  useLayoutEffect(() => {
    if (open) measure();
  }, [open, measure]);

  useEffect(() => {
    if (!open) return;
    const onPress = (e: MouseEvent) => {
      const target = e.target as Node;
      if (!field.current?.contains(target) && !list.current?.contains(target)) setOpen(false);
    };
    document.addEventListener("scroll", measure, true);
    document.addEventListener("mousedown", onPress);
    return () => {
      document.removeEventListener("scroll", measure, true);
      document.removeEventListener("mousedown", onPress);
    };
  }, [open, measure]);

  return (
    <>
      <button
        ref={field}
        type="button"
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className={cx(
          "flex h-10 w-full items-center justify-between rounded-xl border border-line-field bg-gradient-to-b",
          "from-white to-card-tint px-3 font-body text-sm text-ink-field shadow-field transition-colors",
          "hover:border-accent-line focus:border-accent-line focus:outline-none",
        )}
      >
        {selected ? (
          <span className="truncate">{selected.label}</span>
        ) : (
          <span className="truncate italic text-bransel-stone-400">{placeholder ?? "Select..."}</span>
        )}
        <ChevronDown size={16} className="shrink-0" />
      </button>
      {open &&
        placement &&
        createPortal(
          <div
            ref={list}
            role="listbox"
            className="fixed z-[9999] rounded-2xl border border-line bg-white/95 p-1 shadow-menu backdrop-blur-xl"
            style={{ top: placement.top, left: placement.left, width: placement.width }}
          >
            {options.map((option) => {
              const isValue = option.value === value;
              return (
                <button
                  key={String(option.value)}
                  type="button"
                  role="option"
                  aria-selected={isValue}
                  onClick={() => {
                    onChange(option.value);
                    setOpen(false);
                  }}
                  className={`flex h-9 w-full items-center rounded-xl px-3 text-left text-sm ${
                    isValue ? "bg-selected text-ink-strong" : "text-ink-field hover:bg-wash-hover"
                  }`}
                >
                  {option.label}
                </button>
              );
            })}
          </div>,
          document.body,
        )}
    </>
  );
}
