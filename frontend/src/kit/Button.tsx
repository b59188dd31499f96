import type { ButtonHTMLAttributes } from "react";
import { cx } from "./classes";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: "primary" | "secondary";
  size?: "app" | "onboarding";
}

const sizes = {
  app: "h-9 px-4",
  onboarding: "h-11 px-6",
};

const variants = {
  primary: cx(
    "font-display text-sm font-bold text-ink-strong bg-button-primary shadow-button-primary",
    "hover:brightness-105 active:translate-y-px",
    "disabled:bg-none disabled:bg-bransel-stone-200 disabled:text-bransel-stone-400 disabled:shadow-none",
    "disabled:cursor-not-allowed disabled:hover:brightness-100 disabled:active:translate-y-0",
  ),
  secondary: cx(
    "font-body text-sm font-medium text-ink-secondary shadow-field",
    "border border-button-secondary-line bg-gradient-to-b from-white to-button-secondary-to",
    "hover:border-accent-line active:translate-y-px",
  ),
};

export function Button({ variant = "primary", size = "app", className = "", type = "button", ...rest }: ButtonProps) {
  return (
    <button
      type={type}
      className={cx(
        "inline-flex items-center justify-center gap-2 rounded-lg transition-colors duration-150",
        sizes[size],
        variants[variant],
        className,
      )}
      {...rest}
    />
  );
}
