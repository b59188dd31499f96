import colors from "tailwindcss/colors.js";

// The app's page colours by role. Where a role's shade is one of the stock palette's, it is named from there.
const ink = {
  DEFAULT: "#0D1B3E", // titles, dark buttons and bands
  deep: "#081733", // the preview's sidebar
  strong: "#1F2940", // text on the accent button and on a chosen menu item
  body: "#24324F", // body text of the pages
  secondary: "#2B3B5D", // text of the secondary button
  field: colors.slate[700], // text in fields and menus
  muted: colors.slate[600], // secondary text
  subtle: colors.slate[500], // a page header's line
};
const accent = {
  ink: "#8A6500", // captions and labels on the accent hue
  line: "#F0C95B", // hover, focus and chosen borders
  "line-soft": "#F0DF9B", // borders of tinted chips and tiles
  wash: "#FFF9E7", // tinted chips and tiles
  "wash-deep": "#FFF8DE", // the lower end of the caption chip's and the keycap's gradients
  cool: "#2857C5", // the second accent: progress, glows
};
const line = {
  DEFAULT: "#E5EAF3", // borders of panels and menus
  card: "#DCE6F3", // outline of cards
  faint: "#EDF2FA", // dividers inside cards
  field: "#DDE4EF", // borders of fields
  strong: "#D6DEEA", // dashed empty states
  button: "#E4E7EE", // outline of small actions
};
const canvas = {
  top: "#F8FBFF", // the page behind everything, from its top
  bottom: "#F5F7FB", // to its bottom
  shell: "#F7FAFF", // the main shell's page area, from its top
  DEFAULT: "#F4F7FB", // to its bottom; the site's page
  preview: "#EEF3FA", // behind the preview page's frame
  glow: "#608BFF", // the page's cool glow
};
const wash = {
  DEFAULT: "#F7F9FC", // neutral chips and tiles
  hover: canvas.DEFAULT, // a hovered menu item or action
  faint: canvas.top, // a hovered outline button
};
const card = {
  tint: "#FBFCFE", // the bottom of a card's gradient, a hovered row in a card
};
const keycap = {
  ink: "#5B5132",
  line: "#ECD790",
  top: "#FFFDF4",
  bottom: accent["wash-deep"],
};
const button = {
  "primary-from": "#F3C33B",
  "secondary-line": "#E2D8AC",
  "secondary-to": "#FBFAF6",
};
const toggle = {
  "on-from": "#F4CC58",
  "on-line": "#E8C13F",
  off: "#E6EBF3",
  "off-line": "#D8DFEA",
};
const danger = {
  ink: colors.red[700], // text of an error box
  line: colors.red[200], // border of an error box
  "line-soft": colors.red[300],
  wash: colors.red[50], // an error box
  signal: colors.red[400], // the overlay's failed hotkey
};
const yellow = "#F0B723";
const amber = "#F59E0B";
const shade = "#0F172A"; // the colour of the cool shadows
const black = "#000000";

/** `hex` at opacity `a`, for shadows and glows. */
function alpha(hex, a) {
  const n = parseInt(hex.slice(1), 16);
  return `rgba(${n >> 16},${(n >> 8) & 255},${n & 255},${a})`;
}
const glow = (at, hex, a, stop) => `radial-gradient(${at},${alpha(hex, a)},transparent ${stop})`;

/** @type {import('tailwindcss').Config} */
export default {
  content: ["./index.html", "./src/**/*.{ts,tsx}"],
  theme: {
    extend: {
      colors: {
        bransel: {
          yellow,
          "amber-50": "#FFFBEB",
          "amber-200": "#FDE68A",
          "amber-300": "#FCD34D",
          "amber-400": "#FBBF24",
          "amber-500": amber,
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
        ink,
        accent,
        line,
        canvas,
        wash,
        card,
        keycap,
        button,
        toggle,
        danger,
        // the start-up and sign-in pages' gradient
        backdrop: { top: "#F7F8FB", bottom: "#EEF3FB" },
        // the dark sidebar and sign-in panel
        "panel-dark": { top: "#0D1528", bottom: "#121C32" },
        // chosen list items
        selected: { DEFAULT: "#FFF8DD", from: "#FFF8E1" },
        info: { wash: "#EEF4FF", line: "#DCE8FF" },
        contrast: "#1A1A1A", // small dark buttons, the saved toast, titles of neutral dialogs
        control: { idle: "#888888", hover: "#555555" }, // an unselected segment, a close icon
        track: colors.slate[100], // an empty progress bar
      },
      fontFamily: {
        display: ['"Nunito"', '"Lohit Gujarati"', "sans-serif"],
        body: ['"Inter"', '"Lohit Gujarati"', "sans-serif"],
        mono: ['"JetBrains Mono"', "monospace"],
      },
      boxShadow: {
        elevated: "0 4px 12px rgba(0, 0, 0, 0.12)",
        "status-glow": "0 0 8px rgba(34, 197, 94, 0.5)",
        card: `0 24px 60px ${alpha(shade, 0.06)}`,
        menu: `0 24px 60px ${alpha(shade, 0.16)}`,
        field: `0 1px 2px ${alpha(shade, 0.04)}`,
        thumb: `0 1px 3px ${alpha(shade, 0.2)}`,
        startup: `0 30px 80px ${alpha(shade, 0.1)}`,
        "sign-in": `0 40px 120px ${alpha(shade, 0.16)}`,
        "button-primary": `0 16px 30px ${alpha(yellow, 0.22)}`,
        keycap: `0 6px 16px ${alpha(yellow, 0.1)}`,
        "keycap-dark": `0 4px 12px ${alpha(black, 0.25)}`,
        chosen: `0 8px 20px ${alpha(yellow, 0.15)}`,
        segment: `0 1px 2px ${alpha(black, 0.06)}`,
        "nav-active": `0 8px 20px ${alpha(black, 0.2)}`,
        "nav-card": `0 8px 24px ${alpha(black, 0.2)}`,
        pill: `0 1px 4px ${alpha(black, 0.05)}`,
        "pill-active": `0 2px 16px ${alpha(amber, 0.08)},0 0 0 3px ${alpha(amber, 0.05)}`,
      },
      backgroundImage: {
        "button-primary": `linear-gradient(135deg,${button["primary-from"]},${yellow})`,
        "toggle-on": `linear-gradient(135deg,${toggle["on-from"]},${yellow})`,
        "glow-sign-in": glow("circle", yellow, 0.22, "65%"),
        "glow-sign-in-panel": glow("circle", yellow, 0.28, "65%"),
        "glow-header": glow("circle", yellow, 0.14, "70%"),
        "glow-header-cool": glow("circle", accent.cool, 0.08, "70%"),
        "glow-sidebar": glow("circle", yellow, 0.18, "70%"),
        "glow-title-strip": glow("ellipse at top left", yellow, 0.16, "70%"),
        "glow-content": glow("circle at top right", yellow, 0.1, "70%"),
        "glow-content-cool": glow("circle at top left", accent.cool, 0.06, "70%"),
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
