import { describe, expect, it } from "vitest";
import { cutToLength, matchesSearch, previewText, wordsText } from "./text";

describe("text helpers", () => {
  const a88 = "a".repeat(88);
  it.each([
    [a88, 88, a88],
    [`${a88}b`, 88, `${a88}...`],
    [`${"a".repeat(87)} b`, 88, `${"a".repeat(87)}...`],
    ["  one\n\ttwo   three ", 88, "one two three"],
    [`${"😀".repeat(89)}`, 88, `${"😀".repeat(88)}...`],
    [`${"x".repeat(139)}é😀z`, 140, `${"x".repeat(139)}é...`],
  ])("preview of %j at %i is %j", (text, max, preview) => {
    expect(previewText(text, max)).toBe(preview);
  });

  it.each([
    ["😀".repeat(70), 60, "😀".repeat(60)],
    ["ab😀c", 3, "ab😀"],
    ["short", 60, "short"],
  ])("cut %j to %i characters", (text, max, cut) => {
    const result = cutToLength(text, max);
    expect(result).toBe(cut);
  });

  it.each([
    [" Hello ", ["hello world"], true],
    ["TEH", ["x", "teh"], true],
    ["   ", ["anything"], true],
    ["zz", ["abc", "def"], false],
  ])("search %j in %j: %s", (search, fields, found) => {
    expect(matchesSearch(search, ...fields)).toBe(found);
  });

  it.each([
    [0, "0 words"],
    [1, "1 word"],
    [2, "2 words"],
  ])("word count %i reads %s", (n, text) => expect(wordsText(n)).toBe(text));
});
