import type { ReactNode } from "react";
import { cardSurface, cx } from "./classes";

export interface SectionCardProps {
  title: string;
  actions?: ReactNode;
  children?: ReactNode;
  className?: string;
}

export function SectionCard({ title, actions, children, className = "" }: SectionCardProps) {
  return (
    <section className={cx("rounded-[28px] shadow-card", cardSurface, className)}>
      <div className="flex items-center justify-between gap-3 border-b border-line-faint px-5 py-4">
        <h2 className="text-sm font-semibold text-ink-body">{title}</h2>
        {actions}
      </div>
      <div className="p-5">{children}</div>
    </section>
  );
}
