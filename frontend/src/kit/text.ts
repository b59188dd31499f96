// Text helpers of the pages and the overlay. Lengths count characters (code points), so a cut
// never splits a character in two.

/** The first `max` characters of a text. */
export function cutToLength(text: string, max: number): string {
  let count = 0;
  let end = 0;
  for (const ch of text) {
    if (count === max) return text.slice(0, end);
    count++;
    end += ch.length;
  }
  return text;
}

/** White space folded to single spaces and trimmed; longer than `max` characters ends in "...". */
export function previewText(text: string, max: number): string {
  const folded = text.replace(/\s+/g, " ").trim();
  const cut = cutToLength(folded, max);
  return cut.length === folded.length ? folded : `${cut.trimEnd()}...`;
}

/** Search words: trimmed and lower-cased; empty matches everything. */
export function matchesSearch(search: string, ...fields: string[]): boolean {
  const needle = search.trim().toLowerCase();
  return needle === "" || fields.some((f) => f.toLowerCase().includes(needle));
}

export const wordsText = (n: number) => `${n} ${n === 1 ? "word" : "words"}`;
