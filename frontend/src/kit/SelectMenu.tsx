import { ChevronDown } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import type { Option } from "./SegmentedControl";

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
        className="flex h-10 w-full items-center justify-between rounded-xl border border-[#dde4ef] bg-gradient-to-b from-white to-[#f9fbfd] px-3 font-body text-sm text-[#334155] shadow-[0_1px_2px_rgba(15,23,42,0.04)] transition-colors hover:border-[#f0c95b] focus:border-[#f0c95b] focus:outline-none"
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
            className="fixed z-[9999] rounded-2xl border border-[#e3e9f2] bg-white/95 p-1 shadow-[0_24px_60px_rgba(15,23,42,0.16)] backdrop-blur-xl"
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
                    isValue ? "bg-[#fff8dd] text-[#1f2940]" : "text-[#334155] hover:bg-[#f4f7fb]"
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
