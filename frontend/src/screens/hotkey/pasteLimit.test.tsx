import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { ReactElement } from "react";
import { setBridge } from "../../bridge";
import { FakeBridge, flush } from "../../bridge/fake";
import { appStore, initialFields } from "../../store/appStore";
import { HotkeyStep } from "../onboarding/HotkeyStep";
import { HotkeySection } from "../pages/settings/HotkeySection";

const limit = "This desktop cannot paste into native windows.";
let fake: FakeBridge;

beforeEach(() => {
  appStore.setState({ ...initialFields(), hotkey: "MetaLeft+ShiftLeft+Space", hotkeyStatus: "active" });
  fake = new FakeBridge().on("get_hotkey_route", { route: "keys", trigger: "", bindings: [], bindingsError: "" });
  setBridge(fake);
});
afterEach(() => {
  cleanup();
  setBridge(null);
});

describe.each([
  ["settings", () => <HotkeySection />],
  ["onboarding", () => <HotkeyStep onNext={() => {}} />],
] as const)("the paste's limit on the %s hotkey screen", (_, View: () => ReactElement) => {
  it.each([
    ["the program's sentence where the desktop limits the paste", limit, limit],
    ["nothing where the paste reaches every window", "", null],
  ])("shows %s", async (_case, answer, shown) => {
    fake.on("get_paste_limit", answer);
    render(<View />);
    await act(flush);
    expect(screen.queryByTestId("paste-limit")?.textContent ?? null).toBe(shown);
  });
});
