import { afterEach, describe, expect, it } from "vitest";
import { bridge, installPageBehaviour, setBridge } from ".";
import { FakeBridge, flush } from "./fake";

function installNative(native: NonNullable<Window["__BRANSEL__"]>) {
  window.__BRANSEL__ = native;
  setBridge(null);
}

afterEach(() => {
  delete window.__BRANSEL__;
  setBridge(null);
});

describe("native bridge", () => {
  it("waits for the channel before the first command", async () => {
    let open!: () => void;
    const calls: string[] = [];
    installNative({
      ready: new Promise<void>((resolve) => (open = resolve)),
      windowLabel: "overlay",
      invoke: async (command) => {
        calls.push(command);
        return { ok: true };
      },
      listen: async () => () => {},
    });
    const pending = bridge().invoke("get_settings");
    await Promise.resolve();
    expect(calls).toEqual([]);
    open();
    await expect(pending).resolves.toEqual({ ok: true });
    expect(calls).toEqual(["get_settings"]);
    expect(bridge().windowLabel).toBe("overlay");
  });

  it("passes the native error string through and sends an empty object when no arguments", async () => {
    const seen: unknown[] = [];
    installNative({
      ready: Promise.resolve(),
      windowLabel: "settings",
      invoke: async (_command, args) => {
        seen.push(args);
        throw "not_authenticated";
      },
      listen: async () => () => {},
    });
    await expect(bridge().invoke("start_recording")).rejects.toBe("not_authenticated");
    expect(seen).toEqual([{}]);
  });

  it("delivers a missing payload as null", async () => {
    let handler!: (payload: unknown) => void;
    installNative({
      ready: Promise.resolve(),
      windowLabel: "overlay",
      invoke: async () => null,
      listen: async (_event, h) => {
        handler = h;
        return () => {};
      },
    });
    const got: unknown[] = [];
    await bridge().listen("hotkey-pressed", (p) => got.push(p));
    handler(undefined);
    expect(got).toEqual([null]);
  });

  it("refuses outside the program window", async () => {
    setBridge(null);
    expect(bridge().windowLabel).toBeNull();
    // An error whose text reads as a command's error text does, without an "Error:" before it.
    const refusal: unknown = await bridge()
      .invoke("get_settings")
      .catch((error: unknown) => error);
    expect(refusal).toBeInstanceOf(Error);
    expect(String(refusal)).toBe("not running inside the program window");
  });
});

describe("page behaviour", () => {
  function setup() {
    const fake = new FakeBridge("settings")
      .on("plugin:window|start_dragging", null)
      .on("plugin:window|internal_toggle_maximize", null)
      .on("plugin:shell|open", null);
    setBridge(fake);
    document.body.innerHTML = `
      <div data-drag-region id="strip"><span id="title">Title</span><button id="close">x</button></div>
      <div data-drag-region="false" id="off"></div>
      <a id="out" href="https://example.com/help" target="_blank">help</a>
      <a id="file" href="file:///etc/passwd" target="_blank">file</a>
      <a id="same" href="https://example.com/">same</a>`;
    const remove = installPageBehaviour(document);
    return { fake, remove, el: (id: string) => document.getElementById(id)! };
  }

  it("moves the window from drag regions and maximises on a double press, not from their buttons", async () => {
    const { fake, remove, el } = setup();
    const press = (id: string, detail: number, button = 0) =>
      el(id).dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, detail, button }));
    press("title", 1);
    press("strip", 2);
    press("close", 1);
    press("off", 1);
    press("title", 1, 2);
    await flush();
    expect(fake.commands()).toEqual(["plugin:window|start_dragging", "plugin:window|internal_toggle_maximize"]);
    remove();
  });

  it("opens outside links meant for a new window in the system's handler", async () => {
    const { fake, remove, el } = setup();
    const click = (id: string) => el(id).dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
    const outside = click("out");
    click("file");
    click("same");
    await flush();
    expect(outside).toBe(false);
    expect(fake.calls).toEqual([{ command: "plugin:shell|open", args: { path: "https://example.com/help" } }]);
    const menu = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    el("title").dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);
    remove();
  });
});
