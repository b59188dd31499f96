import { afterEach, describe, expect, it } from "vitest";
import { setBridge } from "../bridge";
import { FakeBridge, flush } from "../bridge/fake";
import { openAccessibilitySettings } from "./platform";

afterEach(() => setBridge(null));

const pane = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
const fail = () => {
  throw "denied";
};

describe("openAccessibilitySettings", () => {
  it.each([
    ["granted", null, null],
    ["refused", fail, null],
    ["refused, and the pane does not open", fail, fail],
  ])("asks for the permission, then opens the pane (request %s)", async (_name, request, open) => {
    const fake = new FakeBridge().on("request_accessibility_permission", request).on("plugin:shell|open", open);
    setBridge(fake);
    await expect(openAccessibilitySettings()).resolves.toBeUndefined();
    await flush();
    expect(fake.commands()).toEqual(["request_accessibility_permission", "plugin:shell|open"]);
    expect(fake.callsOf("plugin:shell|open")[0].args).toEqual({ path: pane });
  });
});
