// Build-time values the screens name (set through Vite's env).
export const supportEmail: string = import.meta.env.VITE_BRANSEL_SUPPORT_EMAIL || "support@bransel.example";
