import { describe, expect, it } from "vitest";
import { desktopOf } from "./desktop";

describe("desktopOf", () => {
  it.each([
    ["MacIntel", "mac"],
    ["Linux x86_64", "linux"],
    ["Linux aarch64", "linux"],
    ["Win32", "other"],
    ["", "other"],
  ])("%j is %s", (platform, desktop) => {
    expect(desktopOf(platform)).toBe(desktop);
  });
});
