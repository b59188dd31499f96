import type { ButtonHTMLAttributes } from "react";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: "primary" | "secondary";
  size?: "app" | "onboarding";
}

const sizes = {
  app: "h-9 px-4",
  onboarding: "h-11 px-6",
};

const variants = {
  primary:
    "font-display text-sm font-bold text-[#1f2940] bg-[linear-gradient(135deg,#F3C33B,#F0B723)] shadow-[0_16px_30px_rgba(240,183,35,0.22)] hover:brightness-105 active:translate-y-px disabled:bg-none disabled:bg-[#e7e5e4] disabled:text-[#a8a29e] disabled:shadow-none disabled:cursor-not-allowed disabled:hover:brightness-100 disabled:active:translate-y-0",
  secondary:
    "font-body text-sm font-medium text-[#2b3b5d] border border-[#e2d8ac] bg-gradient-to-b from-white to-[#fbfaf6] shadow-[0_1px_2px_rgba(15,23,42,0.04)] hover:border-[#f0c95b] active:translate-y-px",
};

export function Button({ variant = "primary", size = "app", className = "", type = "button", ...rest }: ButtonProps) {
  return (
    <button
      type={type}
      className={`inline-flex items-center justify-center gap-2 rounded-lg transition-colors duration-150 ${sizes[size]} ${variants[variant]} ${className}`}
      {...rest}
    />
  );
}
