import { describe, expect, it } from "vitest";
import { resolveLabel, resolveSurface } from "./surface";

describe("window label and surface", () => {
  it.each([
    ["overlay", "app://localhost/index.html", "overlay", "overlay"],
    ["settings", "app://localhost/?label=overlay", "settings", "app"],
    [null, "app://localhost/?label=overlay", "overlay", "overlay"],
    ["", "app://localhost/?label=settings", "settings", "app"],
    [null, "app://localhost/?label=anything", "anything", "app"],
    [null, "app://localhost/?label=&mode=app", null, "app"],
    [null, "app://localhost/?mode=app", null, "app"],
    [null, "app://localhost/?mode=site", null, "site"],
    [null, "app://localhost/", null, "site"],
    [null, "not a url", null, "site"],
    [null, undefined, null, "site"],
  ])("native %j at %j -> label %j, surface %s", (native, href, label, surface) => {
    expect(resolveLabel(native, href)).toBe(label);
    expect(resolveSurface(resolveLabel(native, href), href)).toBe(surface);
  });
});
