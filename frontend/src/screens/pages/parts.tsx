import { Search, type LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import { cardSurface, cx } from "../../kit";

export function PageHeader(props: {
  chipIcon: ReactNode;
  chip: string;
  title: string;
  line: string;
  actions?: ReactNode;
}) {
  return (
    <div className={cx("relative overflow-hidden rounded-[30px] p-6 shadow-card", cardSurface)}>
      <div className="pointer-events-none absolute -right-16 -top-16 h-56 w-56 rounded-full bg-glow-header" />
      <div className="pointer-events-none absolute -left-16 -top-16 h-56 w-56 rounded-full bg-glow-header-cool" />
      <div className="relative flex flex-wrap items-end justify-between gap-4">
        <div>
          <span className="bransel-chip">
            {props.chipIcon}
            {props.chip}
          </span>
          <h1 className="mt-3 font-display text-[32px] font-black tracking-tight text-ink">{props.title}</h1>
          <p className="text-sm text-ink-subtle">{props.line}</p>
        </div>
        {props.actions && <div className="flex flex-wrap gap-2">{props.actions}</div>}
      </div>
    </div>
  );
}

export function SearchBox(props: { value: string; onChange: (v: string) => void; placeholder: string }) {
  return (
    <label
      className={cx(
        "flex h-10 items-center gap-2 rounded-xl border border-line-field bg-white",
        "px-3 text-sm text-ink-field focus-within:border-accent-line",
      )}
    >
      <Search size={16} className="shrink-0 text-bransel-stone-400" />
      <input
        className="w-full bg-transparent outline-none placeholder:text-bransel-stone-400"
        value={props.value}
        placeholder={props.placeholder}
        onChange={(e) => props.onChange(e.target.value)}
      />
    </label>
  );
}

export function EmptyState({ children, minHeight = 260 }: { children: ReactNode; minHeight?: number }) {
  return (
    <div
      style={{ minHeight }}
      className={cx(
        "flex items-center justify-center rounded-2xl border border-dashed border-line-strong",
        "p-6 text-center text-sm text-bransel-stone-500",
      )}
    >
      {children}
    </div>
  );
}

export function TipPanel({ icon: Icon, text }: { icon: LucideIcon; text: string }) {
  return (
    <div
      className={cx(
        "rounded-2xl border border-dashed border-accent-line",
        "bg-bransel-amber-50/60 p-4 text-sm text-ink-muted",
      )}
    >
      <p className="flex items-center gap-2 font-semibold text-ink-body">
        <Icon size={14} className="text-bransel-info" />
        Tip
      </p>
      <p className="mt-1">{text}</p>
    </div>
  );
}

export const inputClass = cx(
  "h-10 w-full rounded-xl border border-line-field bg-white px-3 text-sm text-ink-field",
  "outline-none placeholder:text-bransel-stone-400 focus:border-accent-line",
);

export const noMatch = (what: string, search: string) => `${what} "${search}".`;
