/** @type {import('tailwindcss').Config} */
export default {
  content: ["./index.html", "./src/**/*.{ts,tsx}"],
  theme: {
    extend: {
      colors: {
        bransel: {
          yellow: "#F0B723",
          "amber-50": "#FFFBEB",
          "amber-200": "#FDE68A",
          "amber-300": "#FCD34D",
          "amber-400": "#FBBF24",
          "amber-500": "#F59E0B",
          "amber-600": "#D97706",
          "stone-50": "#FAFAF9",
          "stone-200": "#E7E5E4",
          "stone-300": "#D6D3D1",
          "stone-400": "#A8A29E",
          "stone-500": "#78716C",
          "stone-600": "#57534E",
          "stone-700": "#44403C",
          "stone-900": "#1C1917",
          success: "#16A34A",
          error: "#DC2626",
          info: "#2563EB",
        },
        surface: "#F5F4F0",
        "card-border": "#EDECE8",
        sidebar: "#1A1917",
      },
      fontFamily: {
        display: ['"Nunito"', '"Lohit Gujarati"', "sans-serif"],
        body: ['"Inter"', '"Lohit Gujarati"', "sans-serif"],
        mono: ['"JetBrains Mono"', "monospace"],
      },
      boxShadow: {
        elevated: "0 4px 12px rgba(0, 0, 0, 0.12)",
        "status-glow": "0 0 8px rgba(34, 197, 94, 0.5)",
      },
      transitionTimingFunction: {
        spring: "cubic-bezier(.34, 1.56, .64, 1)",
      },
      keyframes: {
        barGrow: { from: { transform: "scaleY(0)" }, to: { transform: "scaleY(1)" } },
        countUp: {
          from: { opacity: "0", filter: "blur(4px)", transform: "translateY(20px)" },
          to: { opacity: "1", filter: "blur(0)", transform: "translateY(0)" },
        },
        fadeIn: {
          from: { opacity: "0", transform: "translateY(4px)" },
          to: { opacity: "1", transform: "translateY(0)" },
        },
        float1: {
          "0%, 100%": { transform: "translate(0, 0)" },
          "50%": { transform: "translate(-20px, 15px)" },
        },
        float2: {
          "0%, 100%": { transform: "translate(0, 0)" },
          "50%": { transform: "translate(15px, -10px)" },
        },
        glowPulse: {
          "0%, 100%": { boxShadow: "0 0 8px rgba(34, 197, 94, 0.5)" },
          "50%": { boxShadow: "0 0 16px rgba(34, 197, 94, 0.8)" },
        },
        pulse: { "50%": { opacity: "0.5" } },
        savedPop: {
          from: { opacity: "0", transform: "translateY(10px) scale(0.95)" },
          to: { opacity: "1", transform: "translateY(0) scale(1)" },
        },
        shimmer: {
          from: { transform: "translateX(-100%)" },
          to: { transform: "translateX(100%)" },
        },
        slideUp: {
          from: { opacity: "0", transform: "translateY(12px)" },
          to: { opacity: "1", transform: "translateY(0)" },
        },
        spin: { to: { transform: "rotate(360deg)" } },
      },
      animation: {
        "bar-grow": "barGrow 0.6s cubic-bezier(.34, 1.56, .64, 1) both",
        "count-up": "countUp 0.6s cubic-bezier(.34, 1.56, .64, 1) both",
        "fade-in": "fadeIn 0.2s ease-out",
        "float-1": "float1 6s ease-in-out infinite",
        "float-2": "float2 8s ease-in-out infinite",
        "glow-pulse": "glowPulse 2s ease-in-out infinite",
        pulse: "pulse 2s cubic-bezier(.4, 0, .6, 1) infinite",
        "saved-pop": "savedPop 0.3s cubic-bezier(.34, 1.56, .64, 1)",
        shimmer: "shimmer 1.5s ease-in-out infinite",
        "slide-up": "slideUp 0.4s ease-out both",
        spin: "spin 1s linear infinite",
      },
    },
  },
  plugins: [],
};
