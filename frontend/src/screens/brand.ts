// Build-time values of the account service as the screens name them (set through Vite's env).
export const accountServiceHost: string = import.meta.env.VITE_BRANSEL_ACCOUNT_HOST || "account.bransel.example";
export const supportEmail: string = import.meta.env.VITE_BRANSEL_SUPPORT_EMAIL || "support@bransel.example";
