import { describe, expect, it } from "vitest";
import config from "../tailwind.config.js";

type Palette = { [name: string]: string | Palette };
const colors = (config.theme?.extend?.colors ?? {}) as Palette;

/** The value of a colour token such as "accent.wash-deep" or "canvas" (its DEFAULT). */
function token(path: string): string | undefined {
  let at: string | Palette | undefined = colors;
  for (const part of path.split(".")) at = typeof at === "object" ? at[part] : undefined;
  if (typeof at === "object") at = at.DEFAULT;
  return typeof at === "string" ? at.toUpperCase() : undefined;
}

// Colours the screens are drawn with by name, and the token that carries each.
const named: [string, string, string][] = [
  ["brand yellow", "bransel.yellow", "#F0B723"],
  ["amber 50", "bransel.amber-50", "#FFFBEB"],
  ["amber 200", "bransel.amber-200", "#FDE68A"],
  ["amber 300", "bransel.amber-300", "#FCD34D"],
  ["amber 400", "bransel.amber-400", "#FBBF24"],
  ["amber 500", "bransel.amber-500", "#F59E0B"],
  ["amber 600", "bransel.amber-600", "#D97706"],
  ["stone 50", "bransel.stone-50", "#FAFAF9"],
  ["stone 200, the disabled button", "bransel.stone-200", "#E7E5E4"],
  ["stone 300, the scroll bar thumb", "bransel.stone-300", "#D6D3D1"],
  ["stone 400, the disabled button's text", "bransel.stone-400", "#A8A29E"],
  ["stone 500, the hovered thumb", "bransel.stone-500", "#78716C"],
  ["stone 600", "bransel.stone-600", "#57534E"],
  ["stone 700, the body text", "bransel.stone-700", "#44403C"],
  ["stone 900", "bransel.stone-900", "#1C1917"],
  ["success", "bransel.success", "#16A34A"],
  ["error", "bransel.error", "#DC2626"],
  ["info", "bransel.info", "#2563EB"],
  ["surface, the segmented box and the level track", "surface", "#F5F4F0"],
  ["card border", "card-border", "#EDECE8"],
  ["the dark sidebar colour", "sidebar", "#1A1917"],
  ["the page gradient's top", "canvas.top", "#F8FBFF"],
  ["the page gradient's end", "canvas.bottom", "#F5F7FB"],
  ["the page's cool glow", "canvas.glow", "#608BFF"],
  ["the main shell's page area, top", "canvas.shell", "#F7FAFF"],
  ["the main shell's page area, bottom; the landing page", "canvas", "#F4F7FB"],
  ["the preview page", "canvas.preview", "#EEF3FA"],
  ["the start-up and sign-in backdrop, top", "backdrop.top", "#F7F8FB"],
  ["the start-up and sign-in backdrop, bottom", "backdrop.bottom", "#EEF3FB"],
  ["the navy panels, top", "panel-dark.top", "#0D1528"],
  ["the navy panels, bottom", "panel-dark.bottom", "#121C32"],
  ["the caption chip's text and the captions", "accent.ink", "#8A6500"],
  ["the caption chip's and the keycap's lower end", "accent.wash-deep", "#FFF8DE"],
  ["the sign-in panel's blue circle", "accent.cool", "#2857C5"],
  ["the sign-in heading", "ink", "#0D1B3E"],
  ["body text of cards and titles", "ink.body", "#24324F"],
  ["the sign-in paragraphs", "ink.muted", "#475569"],
  ["text of fields and menu options", "ink.field", "#334155"],
  ["the primary button's text and a chosen option's", "ink.strong", "#1F2940"],
  ["the secondary button's text", "ink.secondary", "#2B3B5D"],
  ["outline of cards", "line.card", "#DCE6F3"],
  ["dividers inside cards", "line.faint", "#EDF2FA"],
  ["border of fields", "line.field", "#DDE4EF"],
  ["the Sessions tile's border", "line", "#E5EAF3"],
  ["outline of Clear and Export", "line.button", "#E4E7EE"],
  ["the Sessions tile's wash", "wash", "#F7F9FC"],
  ["a hovered menu option", "wash.hover", "#F4F7FB"],
  ["the hovered Contact support link", "wash.faint", "#F8FBFF"],
  ["the Speech tile's border", "accent.line-soft", "#F0DF9B"],
  ["the Speech tile's wash", "accent.wash", "#FFF9E7"],
  ["hovered and focused borders", "accent.line", "#F0C95B"],
  ["the Cleanup tile's border", "info.line", "#DCE8FF"],
  ["the Cleanup tile's wash", "info.wash", "#EEF4FF"],
  ["a chosen menu option", "selected", "#FFF8DD"],
  ["the primary button's gradient start", "button.primary-from", "#F3C33B"],
  ["the secondary button's border", "button.secondary-line", "#E2D8AC"],
  ["the on switch's gradient start", "toggle.on-from", "#F4CC58"],
  ["the on switch's border", "toggle.on-line", "#E8C13F"],
  ["the off switch's background", "toggle.off", "#E6EBF3"],
  ["the off switch's border", "toggle.off-line", "#D8DFEA"],
  ["the keycap's text", "keycap.ink", "#5B5132"],
  ["the keycap's border", "keycap.line", "#ECD790"],
  ["the keycap's top", "keycap.top", "#FFFDF4"],
  ["the keycap's bottom", "keycap.bottom", "#FFF8DE"],
  ["the chosen segment's text, the Saved toast", "contrast", "#1A1A1A"],
  ["an unselected segment", "control.idle", "#888888"],
  ["a hovered segment", "control.hover", "#555555"],
  ["the error box's text", "danger.ink", "#B91C1C"],
  ["the error box's border", "danger.line", "#FECACA"],
  ["the error box", "danger.wash", "#FEF2F2"],
];

describe("theme", () => {
  it.each(named)("%s (%s) is %s", (_role, path, value) => expect(token(path)).toBe(value));
});
