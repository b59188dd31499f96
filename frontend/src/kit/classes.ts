/** Joins class lists, so that a long one can be written in parts; false and empty parts drop out. */
export function cx(...parts: (string | false | null | undefined)[]): string {
  return parts.filter(Boolean).join(" ");
}

/** The outline and light gradient of a card. */
export const cardSurface = "border border-line-card bg-gradient-to-b from-white to-card-tint";
