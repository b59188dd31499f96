import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The shell serves dist/ from app://localhost/ and allows exactly one script bundle by hash,
// so the build emits one page, one stylesheet and one script, with no inline code.
export default defineConfig({
  base: "/",
  plugins: [react()],
  build: {
    // Qt WebEngine 6.4 is Chromium 102.
    target: "chrome102",
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: "assets/index-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    // CTest runs this beside the native suites on a shared machine.
    testTimeout: 30_000,
    maxWorkers: 2,
  },
});
