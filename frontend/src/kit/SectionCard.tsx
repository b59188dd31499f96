import type { ReactNode } from "react";

export interface SectionCardProps {
  title: string;
  actions?: ReactNode;
  children?: ReactNode;
  className?: string;
}

export function SectionCard({ title, actions, children, className = "" }: SectionCardProps) {
  return (
    <section
      className={`rounded-[28px] border border-[#dce6f3] bg-gradient-to-b from-white to-[#fbfcfe] shadow-[0_24px_60px_rgba(15,23,42,0.06)] ${className}`}
    >
      <div className="flex items-center justify-between gap-3 border-b border-[#edf2fa] px-5 py-4">
        <h2 className="text-sm font-semibold text-[#24324f]">{title}</h2>
        {actions}
      </div>
      <div className="p-5">{children}</div>
    </section>
  );
}
