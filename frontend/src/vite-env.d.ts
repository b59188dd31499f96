/// <reference types="vite/client" />

// The build-time values the screens read (screens/brand.ts); unset ones fall back to defaults.
interface ImportMetaEnv {
  readonly VITE_BRANSEL_ACCOUNT_HOST?: string;
  readonly VITE_BRANSEL_SUPPORT_EMAIL?: string;
}
