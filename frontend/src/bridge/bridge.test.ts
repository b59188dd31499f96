import { afterEach, describe, expect, it } from "vitest";
import { bridge, setBridge } from ".";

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
    await expect(bridge().invoke("get_settings")).rejects.toMatch(/not running/);
  });
});
