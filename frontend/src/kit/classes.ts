/** Joins class lists, so that a long one can be written in parts; false and empty parts drop out. */
export function cx(...parts: (string | false | null | undefined)[]): string {
  return parts.filter(Boolean).join(" ");
}

/** The outline and light gradient of a card. */
export const cardSurface = "border border-line-card bg-gradient-to-b from-white to-card-tint";

/** A small dark button. */
export const darkButton = "rounded-lg bg-contrast px-3 py-1.5 text-xs font-medium text-white disabled:opacity-40";

/** A small blue text link, grey while disabled. */
export const textLink = cx(
  "text-xs text-bransel-info hover:underline disabled:cursor-default",
  "disabled:text-bransel-stone-400 disabled:no-underline",
);
