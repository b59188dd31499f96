import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The shell serves dist/ from app://localhost/: index.html to the settings window, overlay.html (only
// what the pill needs) to the overlay; the scripts are module files with no inline code.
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
      input: { index: "index.html", overlay: "overlay.html" },
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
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
