import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { Profiler } from "react";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { setBridge } from "../../bridge";
import { FakeBridge, flush } from "../../bridge/fake";
import { appStore, initialFields, lockedAuthState } from "../../store/appStore";
import { defaultSettings } from "../../store/constants";
import type { SettingsPage as PageId } from "../../store/types";
import { createSettingsSync } from "../../sync/settingsSync";
import { MainShell } from "../MainShell";
import { DictionaryPage, SnippetsPage } from "./ListPages";
import { SettingsPage } from "./settings/SettingsPage";
import { WorkspacePage } from "./WorkspacePage";

let fake: FakeBridge;
const s = () => appStore.getState();
const settle = () => act(flush);

beforeEach(() => {
  appStore.setState(initialFields());
  s().setSettingsLoaded();
  fake = new FakeBridge()
    .on("get_llm_status", { binaryDownloaded: true, modelDownloaded: true, serverRunning: false })
    .on("plugin:app|version", "1.2.5")
    .on("get_audio_devices", [{ name: "Default", id: "default" }])
    .on("get_input_level", 0);
  setBridge(fake);
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  setBridge(null);
  vi.useRealTimers();
});

const refusal = "Failed to write settings: Is a directory";
const refuse = () => {
  throw refusal;
};

/**
 * The store written back to the fake native side, as in the window; the native side holds `held`
 * and answers each read with new objects, as the bridge does.
 */
async function writtenBack(held: { settings?: object; dictionary?: object[]; snippets?: object[] } = {}) {
  const read = (value: unknown) => () => structuredClone(value);
  fake
    .on("get_settings", read(held.settings ?? defaultSettings))
    .on("get_dictionary", read(held.dictionary ?? []))
    .on("get_snippets", read(held.snippets ?? []));
  onTestFinished(createSettingsSync(appStore, fake).enable());
  await settle();
}

const rules = (n: number) => Array.from({ length: n }, (_, i) => ({ from: `w${i}`, to: `W${i}` }));
const snippetList = (n: number) => Array.from({ length: n }, (_, i) => ({ trigger: `t${i}`, expansion: `e${i}` }));

describe("DictionaryPage", () => {
  it.each([
    [449, false, true],
    [450, true, true],
    [500, true, false],
  ])("with %i rules: notice %s, adding allowed %s", (n, notice, adds) => {
    s().setDictionary(rules(n));
    render(<DictionaryPage />);
    expect(screen.getByText(`${n}/500`)).toBeTruthy();
    expect(screen.queryByText("You are approaching the maximum of 500 dictionary rules.") !== null).toBe(notice);
    fireEvent.change(screen.getByPlaceholderText("Heard"), { target: { value: "  teh " } });
    fireEvent.change(screen.getByPlaceholderText("Replace with"), { target: { value: " the  " } });
    fireEvent.keyDown(screen.getByPlaceholderText("Heard"), { key: "Enter", shiftKey: true });
    expect(s().dictionary.length).toBe(adds ? n + 1 : n);
    if (adds) expect(s().dictionary.at(-1)).toEqual({ from: "teh", to: "the" });
  });

  it("deletes the rule shown in a filtered view by its place in the whole list", () => {
    s().setDictionary([
      { from: "a", to: "x" },
      { from: "b", to: "blood" },
      { from: "b", to: "blood" },
    ]);
    render(<DictionaryPage />);
    fireEvent.change(screen.getByPlaceholderText("Search dictionary"), { target: { value: "BLOOD" } });
    fireEvent.click(screen.getAllByRole("button", { name: "Delete b" })[0]);
    expect(s().dictionary).toEqual([
      { from: "a", to: "x" },
      { from: "b", to: "blood" },
    ]);
    fireEvent.change(screen.getByPlaceholderText("Search dictionary"), { target: { value: "zz " } });
    expect(screen.getByText('No dictionary rule matches "zz ".')).toBeTruthy();
  });

  it("takes back a rule the program did not keep and says why under the rules", async () => {
    fake.on("update_dictionary", refuse);
    await writtenBack({ dictionary: [{ from: "teh", to: "the" }] });
    render(<DictionaryPage />);
    fireEvent.change(screen.getByPlaceholderText("Heard"), { target: { value: "gonna" } });
    fireEvent.change(screen.getByPlaceholderText("Replace with"), { target: { value: "going to" } });
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    await settle();
    expect(screen.queryByText("gonna")).toBeNull();
    expect(screen.getByText("1/500")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe(`Not saved: ${refusal}`);
  });
});

describe("SnippetsPage", () => {
  it("cuts pasted text at whole characters and refuses blank triggers", () => {
    render(<SnippetsPage />);
    const trigger = screen.getByPlaceholderText<HTMLInputElement>("Trigger phrase");
    const expansion = screen.getByPlaceholderText<HTMLTextAreaElement>("Expanded text");
    fireEvent.change(trigger, { target: { value: "😀".repeat(70) } });
    expect(trigger.value).toBe("😀".repeat(60));
    fireEvent.change(expansion, { target: { value: "x".repeat(5000) } });
    expect(expansion.value).toHaveLength(4000);
    fireEvent.change(trigger, { target: { value: "   " } });
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Add snippet" }).disabled).toBe(true);
  });

  it("keeps an edit on its snippet when one before it is deleted, and Escape changes nothing", () => {
    s().setSnippets(snippetList(100));
    render(<SnippetsPage />);
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Add snippet" }).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Edit t5" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete t1" }));
    fireEvent.change(screen.getByLabelText("Edit trigger"), { target: { value: " five " } });
    fireEvent.keyDown(screen.getByLabelText("Edit expansion"), { key: "Enter" });
    expect(s().snippets[4]).toEqual({ trigger: "five", expansion: "e5" });
    expect(s().snippets).toHaveLength(99);
    fireEvent.click(screen.getByRole("button", { name: "Edit t2" }));
    fireEvent.change(screen.getByLabelText("Edit trigger"), { target: { value: "changed" } });
    fireEvent.keyDown(screen.getByLabelText("Edit trigger"), { key: "Escape" });
    expect(s().snippets[1]).toEqual({ trigger: "t2", expansion: "e2" });
  });

  it("after a refused delete shows the program's snippets, the editor moved onto none of them", async () => {
    fake.on("update_snippets", refuse);
    await writtenBack({ snippets: snippetList(3) });
    render(<SnippetsPage />);
    fireEvent.click(screen.getByRole("button", { name: "Edit t1" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete t0" }));
    await settle();
    expect(screen.getAllByTestId("snippet").map((e) => e.textContent)).toEqual(["t0e0", "t1e1", "t2e2"]);
    expect(screen.queryByLabelText("Edit trigger")).toBeNull();
    expect(screen.getByRole("alert").textContent).toBe(`Not saved: ${refusal}`);
    expect(fake.callsOf("update_snippets")).toHaveLength(1);
  });
});

describe("the add forms of the lists", () => {
  const forms = [
    {
      list: "dictionary",
      Page: DictionaryPage,
      command: "update_dictionary",
      held: [{ from: "teh", to: "the" }],
      fields: ["Heard", "Replace with"],
      add: "Add",
      counter: "/500",
    },
    {
      list: "snippets",
      Page: SnippetsPage,
      command: "update_snippets",
      held: [{ trigger: "sig", expansion: "Regards" }],
      fields: ["Trigger phrase", "Expanded text"],
      add: "Add snippet",
      counter: "/100",
    },
  ] as const;
  const typed = ["gonna", "going to"];
  const field = (placeholder: string) => screen.getByPlaceholderText<HTMLInputElement>(placeholder);
  const type = (fields: readonly string[]) =>
    fields.forEach((f, i) => fireEvent.change(field(f), { target: { value: typed[i] } }));
  const values = (fields: readonly string[]) => fields.map((f) => field(f).value);

  it.each(forms)("$list: a refused add keeps the typed text to add again", async (form) => {
    fake.on(form.command, refuse);
    await writtenBack({ [form.list]: form.held });
    render(<form.Page />);
    type(form.fields);
    fireEvent.click(screen.getByRole("button", { name: form.add }));
    await settle();
    expect(s()[form.list]).toEqual(form.held);
    expect(screen.getByText(`1${form.counter}`)).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe(`Not saved: ${refusal}`);
    expect(values(form.fields)).toEqual(typed);

    fake.on(form.command, null);
    fireEvent.click(screen.getByRole("button", { name: form.add }));
    await settle();
    expect(s()[form.list]).toHaveLength(2);
    expect(screen.getByText(`2${form.counter}`)).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(values(form.fields)).toEqual(["", ""]);
  });

  it.each(forms)("$list: holds the text and sends it once until the save is answered", async (form) => {
    fake.on(form.command, null);
    await writtenBack({ [form.list]: form.held });
    fake.hold(form.command);
    render(<form.Page />);
    type(form.fields);
    fireEvent.click(screen.getByRole("button", { name: form.add }));
    fireEvent.keyDown(field(form.fields[0]), { key: "Enter" });
    await settle();
    expect(fake.callsOf(form.command)).toHaveLength(1);
    expect(screen.getByRole<HTMLButtonElement>("button", { name: form.add }).disabled).toBe(true);
    expect(values(form.fields)).toEqual(typed);

    fake.release(form.command).resolve(null);
    await settle();
    expect(values(form.fields)).toEqual(["", ""]);
    expect(s()[form.list]).toHaveLength(2);
  });

  it("a refused edit of a snippet stays open on the program's snippet, and closes once saved", async () => {
    fake.on("update_snippets", refuse);
    await writtenBack({ snippets: snippetList(3) });
    render(<SnippetsPage />);
    fireEvent.click(screen.getByRole("button", { name: "Edit t1" }));
    fireEvent.change(screen.getByLabelText("Edit trigger"), { target: { value: "one" } });
    fireEvent.change(screen.getByLabelText("Edit expansion"), { target: { value: "the first" } });
    fireEvent.click(screen.getByRole("button", { name: "Save snippet" }));
    await settle();
    expect(s().snippets).toEqual(snippetList(3));
    expect(screen.getByRole("alert").textContent).toBe(`Not saved: ${refusal}`);
    expect(screen.getByLabelText<HTMLInputElement>("Edit trigger").value).toBe("one");
    expect(screen.getByLabelText<HTMLTextAreaElement>("Edit expansion").value).toBe("the first");
    expect(screen.getAllByTestId("snippet")[1].contains(screen.getByLabelText("Edit trigger"))).toBe(true);

    fake.on("update_snippets", null);
    fireEvent.click(screen.getByRole("button", { name: "Save snippet" }));
    await settle();
    expect(s().snippets[1]).toEqual({ trigger: "one", expansion: "the first" });
    expect(screen.queryByLabelText("Edit trigger")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("WorkspacePage", () => {
  const entry = (timestamp: string, text: string) => ({
    text,
    timestamp,
    wordCount: 1,
    durationMs: 1000,
    speechDurationMs: 0,
    wasCleanedUp: false,
  });
  // jsdom lays nothing out: the history list gets its height, each drawn row a row's height.
  beforeEach(() => {
    vi.spyOn(Element.prototype, "clientHeight", "get").mockImplementation(function (this: Element) {
      return this.getAttribute("data-testid") === "history-list" ? 520 : 0;
    });
    vi.spyOn(Element.prototype, "clientWidth", "get").mockReturnValue(320);
    vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.hasAttribute("data-index") ? 76 : 0;
    });
  });

  it("draws a few of a thousand entries, and search still finds one far down the list", () => {
    const at = (i: number) => new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString();
    s().setHistory(
      Array.from({ length: 1000 }, (_, i) => entry(at(i), i === 3 ? "the oldest walrus note" : `note ${i}`)),
    );
    render(<WorkspacePage />);
    const drawn = screen.getAllByTestId("history-entry");
    expect(drawn.length).toBeGreaterThan(0);
    expect(drawn.length).toBeLessThan(200);
    expect(drawn[0].textContent).toContain("note 999");
    expect(screen.getByTestId("tile-Sessions").textContent).toBe("1,000");
    fireEvent.change(screen.getByPlaceholderText("Search transcript history"), { target: { value: "WALRUS" } });
    expect(screen.getAllByTestId("history-entry").map((e) => e.textContent)).toEqual([
      expect.stringContaining("the oldest walrus note"),
    ]);
    expect(screen.getByTestId("detail").textContent).toContain("the oldest walrus note");
  });

  it("follows the clock once a minute while shown, and not while hidden", () => {
    vi.useFakeTimers({ now: Date.UTC(2026, 0, 1, 12, 0, 30) });
    let visibility: DocumentVisibilityState = "visible";
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
    const showing = (state: DocumentVisibilityState) =>
      act(() => {
        visibility = state;
        document.dispatchEvent(new Event("visibilitychange"));
      });
    s().setHistory([entry("2026-01-01T12:00:00Z", "note")]);
    const rendered = vi.fn();
    render(
      <Profiler id="page" onRender={rendered}>
        <WorkspacePage />
      </Profiler>,
    );
    const when = () => screen.getByTestId("history-entry").textContent;
    expect(when()).toContain("just now");
    act(() => {
      vi.advanceTimersByTime(4 * 60_000);
    });
    expect(when()).toContain("4 min ago");
    showing("hidden");
    const rendersWhenHidden = rendered.mock.calls.length;
    act(() => {
      vi.advanceTimersByTime(10 * 60_000);
    });
    expect(rendered).toHaveBeenCalledTimes(rendersWhenHidden);
    showing("visible");
    expect(when()).toContain("14 min ago");
  });

  it("deletes the shown entry on the native side first, then every copy in the store", async () => {
    fake.on("delete_history_entry", null);
    s().setHistory([
      entry("2026-01-01T00:00:00Z", "old"),
      entry("2026-01-02T00:00:00Z", "new"),
      entry("2026-01-02T00:00:00Z", "new twin"),
    ]);
    render(<WorkspacePage />);
    expect(screen.getAllByTestId("history-entry")).toHaveLength(2);
    expect(screen.getByTestId("tile-Sessions").textContent).toBe("2");
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await settle();
    expect(fake.callsOf("delete_history_entry")[0].args).toEqual({ timestamp: "2026-01-02T00:00:00Z" });
    expect(s().history.map((e) => e.text)).toEqual(["old"]);
    expect(screen.getByTestId("detail").textContent).toContain("old");
  });

  it("asks in its own dialog before clearing: declining sends nothing, accepting clears", async () => {
    fake.on("clear_history", null);
    s().setHistory([entry("2026-01-01T00:00:00Z", "one")]);
    render(<WorkspacePage />);
    const question = "Delete all transcription history? This cannot be undone.";
    for (const decline of [
      () => fireEvent.click(screen.getByRole("button", { name: "Cancel" })),
      () => fireEvent.keyDown(window, { key: "Escape" }),
      () => fireEvent.click(screen.getByTestId("confirm-backdrop")),
    ]) {
      fireEvent.click(screen.getByRole("button", { name: "Clear" }));
      expect(screen.getByRole("alertdialog", { name: question })).toBeTruthy();
      decline();
      expect(screen.queryByRole("alertdialog")).toBeNull();
    }
    expect(fake.commands()).not.toContain("clear_history");
    fireEvent.click(screen.getByRole("button", { name: "Clear" }));
    fireEvent.click(screen.getByRole("button", { name: "Clear history" }));
    await settle();
    expect(fake.commands()).toContain("clear_history");
    expect(s().history).toEqual([]);
    expect(screen.getByText("No dictation history yet.")).toBeTruthy();
  });

  it.each([
    [
      "delete",
      "delete_history_entry",
      "Not deleted",
      () => fireEvent.click(screen.getByRole("button", { name: "Delete" })),
    ],
    [
      "clear",
      "clear_history",
      "Not cleared",
      () => {
        fireEvent.click(screen.getByRole("button", { name: "Clear" }));
        fireEvent.click(screen.getByRole("button", { name: "Clear history" }));
      },
    ],
  ])(
    "after a refused %s shows the history the program keeps and why, until one succeeds",
    async (_, command, what, act) => {
      const failure = "Failed to write history: Is a directory";
      fake.on(command, () => {
        throw failure;
      });
      s().setHistory([entry("2026-01-01T00:00:00Z", "kept")]);
      render(<WorkspacePage />);
      act();
      await settle();
      expect(s().history.map((e) => e.text)).toEqual(["kept"]);
      expect(screen.getByTestId("detail").textContent).toContain("kept");
      expect(screen.getByRole("alert").textContent).toBe(`${what}: ${failure}`);
      fake.on(command, null);
      act();
      await settle();
      expect(s().history).toEqual([]);
      expect(screen.queryByRole("alert")).toBeNull();
    },
  );

  describe("Export", () => {
    let offered: { href: string; download: string }[];
    beforeEach(() => {
      offered = [];
      let n = 0;
      URL.createObjectURL = () => `blob:app://localhost/export-${++n}`;
      URL.revokeObjectURL = () => {};
      vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
        offered.push({ href: this.href, download: this.download });
      });
    });

    it("shows Exported only once the program has written the file", async () => {
      s().setHistory([entry("2026-01-01T00:00:00Z", "one")]);
      render(<WorkspacePage />);
      fireEvent.click(screen.getByRole("button", { name: "Export" }));
      await settle();
      expect(offered).toEqual([
        {
          href: "blob:app://localhost/export-1",
          download: expect.stringMatching(/^bransel-flow-history-\d{4}-\d\d-\d\d\.txt$/),
        },
      ]);
      expect(screen.queryByText("Exported")).toBeNull();
      act(() => fake.emit("download-finished", { url: "blob:app://localhost/other", ok: true }));
      expect(screen.queryByText("Exported")).toBeNull();
      act(() => fake.emit("download-finished", { url: offered[0].href, ok: true }));
      await settle();
      expect(screen.getByText("Exported")).toBeTruthy();
      expect(fake.listenerCount("download-finished")).toBe(0);
    });

    it("shows why a download failed, until the next export succeeds", async () => {
      s().setHistory([entry("2026-01-01T00:00:00Z", "one")]);
      render(<WorkspacePage />);
      fireEvent.click(screen.getByRole("button", { name: "Export" }));
      await settle();
      act(() => fake.emit("download-finished", { url: offered[0].href, ok: false, error: "Insufficient permissions" }));
      await settle();
      expect(screen.getByRole("alert").textContent).toBe("Export failed: Insufficient permissions");
      expect(screen.queryByText("Exported")).toBeNull();
      fireEvent.click(screen.getByRole("button", { name: "Export" }));
      await settle();
      expect(screen.queryByRole("alert")).toBeNull();
      act(() => fake.emit("download-finished", { url: offered[1].href, ok: true }));
      await settle();
      expect(screen.getByText("Exported")).toBeTruthy();
    });
  });
});

describe("MainShell", () => {
  it("is not drawn again for download progress, and is for a new dictation", async () => {
    let commits = 0;
    render(
      <Profiler id="shell" onRender={() => (commits += 1)}>
        <MainShell />
      </Profiler>,
    );
    await settle();
    const before = commits;
    act(() => {
      s().setModelDownloadProgress(40);
      s().setLlmDownloadProgress(7);
    });
    expect(commits).toBe(before);
    act(() =>
      s().setHistory([
        {
          text: "x",
          timestamp: "2026-01-01T00:00:00Z",
          wordCount: 1,
          durationMs: 1,
          speechDurationMs: 0,
          wasCleanedUp: false,
        },
      ]),
    );
    expect(commits).toBeGreaterThan(before);
    expect(screen.getByTestId("badge-home").textContent).toBe("1");
  });

  it.each([
    [0, null],
    [99, "99"],
    [100, "99+"],
  ])("%i history entries badge %j", (n, badge) => {
    s().setHistory(
      Array.from({ length: n }, (_, i) => ({
        text: "x",
        timestamp: String(i),
        wordCount: 1,
        durationMs: 1,
        speechDurationMs: 0,
        wasCleanedUp: false,
      })),
    );
    render(<MainShell />);
    expect(screen.queryByTestId("badge-home")?.textContent ?? null).toBe(badge);
  });

  it("shows the Workspace for an unknown page with no entry marked, and opens About on check-for-updates", async () => {
    s().setSettingsPage("elsewhere" as PageId);
    render(<MainShell />);
    expect(document.querySelector("[data-page]")!.getAttribute("data-page")).toBe("home");
    expect(document.querySelector("[aria-current]")).toBeNull();
    expect(screen.getByTestId("version").textContent).toBe("v...");
    await settle();
    expect(screen.getByTestId("version").textContent).toBe("v1.2.5");
    act(() => fake.emit("check-for-updates"));
    expect(screen.getByRole("dialog")).toBeTruthy();
    fireEvent.click(screen.getByText("Internal updates are managed by Bransel."));
    expect(screen.getByRole("dialog")).toBeTruthy();
    fireEvent.click(screen.getByTestId("about-backdrop"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows a cleanup server that ended as failed, with its exit, on every screen", async () => {
    const running = {
      binaryDownloaded: true,
      modelDownloaded: true,
      serverRunning: true,
      serverStarting: false,
      startError: null,
    };
    fake.on("get_llm_status", running);
    s().updateSettings({ aiCleanup: true });
    render(<MainShell />);
    await settle();
    const says = () => ({
      sidebar: screen.getByTestId("status-cleanup").textContent,
      tile: screen.getByTestId("tile-Cleanup").textContent,
      line: screen.getByTestId("cleanup-line").textContent,
      error: screen.queryByTestId("cleanup-error")?.textContent ?? null,
    });
    expect(says()).toEqual({
      sidebar: "Active",
      tile: "Active",
      line: "Grammar cleanup and filler removal",
      error: null,
    });

    const ended = "llama-server was killed by signal 9 (SIGKILL)";
    act(() => s().setLlmStatus({ ...running, serverRunning: false, startError: ended }));
    expect(says()).toEqual({
      sidebar: "Failed",
      tile: "Failed",
      line: "Engine failed: raw transcript only",
      error: ended,
    });
    expect(screen.getByTestId("status-cleanup").getAttribute("title")).toBe(ended);
    expect(screen.getByTestId("tile-Cleanup").nextElementSibling?.textContent).toBe(ended);

    act(() => s().setSettingsPage("settings"));
    expect(screen.getByTestId("cleanup-mark").textContent).toBe("Failed");
    expect(screen.getByTestId("cleanup-error").textContent).toBe(ended);
    expect(screen.getByTestId("status-cleanup").textContent).toBe("Failed");
  });

  it("opens every page at its top, whatever the previous page was scrolled to", () => {
    render(<MainShell />);
    const area = screen.getByTestId("page-area");
    for (const page of ["settings", "dictionary", "home"] as const) {
      area.scrollTop = 640;
      act(() => s().setSettingsPage(page));
      expect(area.scrollTop).toBe(0);
    }
  });

  it("hides the Saved notice 1500 ms after it appeared", () => {
    vi.useFakeTimers();
    s().setSettingsSaved(true);
    render(<MainShell />);
    expect(screen.getByText("Saved")).toBeTruthy();
    act(() => {
      vi.advanceTimersByTime(1499);
    });
    expect(s().settingsSaved).toBe(true);
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(s().settingsSaved).toBe(false);
    expect(screen.queryByText("Saved")).toBeNull();
  });
});

describe("SettingsPage", () => {
  it("writes the retention as a number, hides Output mode with Smart Cleanup off, and signs out", async () => {
    fake.on("logout_auth", { ...lockedAuthState, deviceId: "d" });
    s().setAuthState({ ...lockedAuthState, status: "authenticated", email: null, expiresAt: null });
    render(<SettingsPage />);
    await settle();
    expect(screen.getByText("Signed in")).toBeTruthy();
    expect(screen.getByText("Session active on this device")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Forever" }));
    fireEvent.click(screen.getByRole("option", { name: "7 days" }));
    expect(s().historyRetentionDays).toBe(7);
    s().updateSettings({ aiCleanup: false });
    await settle();
    expect(screen.queryByText("Output mode")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await settle();
    expect(s().authState.status).toBe("locked");
  });

  it("saves a captured hotkey and shows it in place of the capture box", async () => {
    render(<SettingsPage />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Change" }));
    for (const code of ["ControlLeft", "KeyK"]) fireEvent.keyDown(window, { code });
    fireEvent.click(screen.getByRole("button", { name: "Set hotkey" }));
    expect(s().hotkey).toBe("ControlLeft+KeyK");
    expect(screen.queryByText("Recording shortcut")).toBeNull();
    expect(screen.getByText("K")).toBeTruthy();
  });

  it("on Linux says what to do when the hotkey lacks access, and retries once access is there", async () => {
    vi.useFakeTimers();
    let trusted = false;
    fake.on("check_accessibility_permission", () => trusted).on("retry_hotkey_listener", null);
    s().setHotkeyStatus("accessibility_required");
    render(<SettingsPage />);
    await settle();
    expect(screen.getByTestId("accessibility-banner").textContent).toContain("XInput2 and XTest");
    expect(screen.queryByRole("button", { name: "Open System Settings" })).toBeNull();
    expect(fake.commands()).not.toContain("retry_hotkey_listener");
    trusted = true;
    await act(async () => {
      vi.advanceTimersByTime(1500);
      await flush();
    });
    expect(fake.commands()).toContain("retry_hotkey_listener");
  });

  it("on GNOME the banner asks the desktop's consent again, and retries once it is given", async () => {
    vi.useFakeTimers();
    let trusted = false;
    fake
      .on("get_accessibility_kind", "remoteControl")
      .on("request_accessibility_permission", () => {
        trusted = true;
        return null;
      })
      .on("check_accessibility_permission", () => trusted)
      .on("retry_hotkey_listener", null);
    s().setHotkeyStatus("accessibility_required");
    render(<SettingsPage />);
    await settle();
    const banner = screen.getByTestId("accessibility-banner");
    expect(banner.textContent).toContain("Remote control permission required");
    expect(banner.textContent).toContain('"Allow Remote Interaction"');
    expect(screen.queryByRole("button", { name: "Open System Settings" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Ask again" }));
    await act(async () => {
      vi.advanceTimersByTime(1500);
      await flush();
    });
    expect(fake.callsOf("request_accessibility_permission")).toHaveLength(1);
    expect(fake.commands()).toContain("retry_hotkey_listener");
    expect(fake.commands()).not.toContain("open_external");
  });

  it.each([
    ["Smart formatting", "smartFormatting"],
    ["Smart Cleanup", "aiCleanup"],
    ["Enhanced Recognition", "beamSearch"],
    ["Launch at login", "launchAtLogin"],
    ["Auto-dismiss overlay", "autoDismissOverlay"],
    ["Completion sound", "playSoundOnComplete"],
    ["Passive indicator", "showPassiveOverlay"],
    ["Help improve Bransel Flow", "helpImprove"],
  ] as const)("the %s switch sends %s alone", async (label, key) => {
    fake.on("update_settings", null);
    await writtenBack();
    render(<SettingsPage />);
    await settle();
    fireEvent.click(screen.getByRole("switch", { name: label }));
    await settle();
    expect(fake.callsOf("update_settings").map((c) => c.args)).toEqual([{ partial: { [key]: !defaultSettings[key] } }]);
  });

  it("shows a refused switch back at the program's value, the error in its row", async () => {
    fake.on("update_settings", refuse);
    await writtenBack();
    render(<SettingsPage />);
    await settle();
    const formatting = screen.getByRole("switch", { name: "Smart formatting" });
    fireEvent.click(formatting);
    await settle();
    expect(formatting.getAttribute("aria-checked")).toBe("true");
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toBe(`Not saved: ${refusal}`);
    expect(alert.parentElement?.textContent).toContain("Smart formatting");
  });
});
