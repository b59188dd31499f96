export interface AppLogoProps {
  size?: number;
  /** The text colour class that fills the mark. */
  tone?: string;
  className?: string;
}

/** The brand mark: a speech bubble holding three level bars. */
export function AppLogo({ size = 20, tone = "text-bransel-yellow", className }: AppLogoProps) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 64 64"
      fill="currentColor"
      className={className ? `${tone} ${className}` : tone}
      aria-hidden="true"
    >
      <path
        opacity={0.18}
        d="M16 10H48A14 14 0 0 1 62 24V34A14 14 0 0 1 48 48H33L24 56.25V48H16A14 14 0 0 1 2 34V24A14 14 0 0 1 16 10Z"
      />
      <rect x={18} y={22} width={6} height={14} rx={3} />
      <rect x={29} y={18} width={6} height={22} rx={3} />
      <rect x={40} y={24} width={6} height={10} rx={3} />
      <path d="M24 48H34L24 56.25Z" />
    </svg>
  );
}
