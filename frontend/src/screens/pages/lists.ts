import { cutToLength, matchesSearch } from "../../kit/text";

export const dictionaryLimit = { most: 500, noticeFrom: 450 };
export const snippetLimit = { most: 100, noticeFrom: 90 };
export const triggerMaxLength = 60;
export const expansionMaxLength = 4000;

export const limitTrigger = (value: string) => cutToLength(value, triggerMaxLength);
export const limitExpansion = (value: string) => cutToLength(value, expansionMaxLength);

/** The entries the search shows, each with its position in the full list. */
export function filterWithPositions<T>(list: T[], search: string, fields: (entry: T) => string[]) {
  return list.map((entry, index) => ({ entry, index })).filter(({ entry }) => matchesSearch(search, ...fields(entry)));
}

/** Whether a new entry may be added: both fields filled once trimmed and the list below its limit. */
export function canAdd(a: string, b: string, count: number, most: number): boolean {
  return a.trim() !== "" && b.trim() !== "" && count < most;
}

export const counterText = (count: number, most: number) => `${count}/${most}`;
export const nearLimit = (count: number, limit: { noticeFrom: number }) => count >= limit.noticeFrom;
