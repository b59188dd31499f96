import type { ReactNode } from "react";
import { cardSurface, cx } from "./classes";

/** The rounded, shadowed outline of a card. */
const card = cx("rounded-[28px] shadow-card", cardSurface);

export interface SectionCardProps {
  title: string;
  actions?: ReactNode;
  children?: ReactNode;
  className?: string;
}

export function SectionCard({ title, actions, children, className = "" }: SectionCardProps) {
  return (
    <section className={cx(card, className)}>
      <div className="flex items-center justify-between gap-3 border-b border-line-faint px-5 py-4">
        <h2 className="text-sm font-semibold text-ink-body">{title}</h2>
        {actions}
      </div>
      <div className="p-5">{children}</div>
    </section>
  );
}

/** A caption over a card of `Row`s; with a `delay` it slides up into place after that many ms. */
export function Section({ title, delay, children }: { title: string; delay?: number; children: ReactNode }) {
  return (
    <section
      className={delay === undefined ? "" : "animate-slide-up"}
      style={delay === undefined ? undefined : { animationDelay: `${delay}ms` }}
    >
      <p className="mb-2 text-[11px] font-semibold uppercase tracking-[0.16em] text-accent-ink">{title}</p>
      <div className={cx("divide-y divide-line-faint overflow-hidden", card)}>{children}</div>
    </section>
  );
}

/**
 * One row of a `Section`: title and description at the left, the control at the right; `alert`
 * (e.g. a `NotSaved`) goes under the description.
 */
export function Row(props: { title: ReactNode; description?: ReactNode; alert?: ReactNode; children?: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-4 px-5 py-4 hover:bg-card-tint">
      <div className="min-w-0">
        <div className="flex items-center gap-2 text-[13px] font-medium text-ink-body">{props.title}</div>
        {props.description && <div className="text-[11px] text-bransel-stone-500">{props.description}</div>}
        {props.alert}
      </div>
      {props.children && <div className="shrink-0">{props.children}</div>}
    </div>
  );
}
