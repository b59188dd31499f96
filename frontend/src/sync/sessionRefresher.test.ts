import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createAppStore } from "../store/appStore";
import type { AuthState } from "../store/types";
import { createSessionRefresher, expiresSoon } from "./sessionRefresher";

const minute = 60_000;
const start = Date.parse("2026-01-01T12:00:00.000Z");
const at = (msFromStart: number) => new Date(start + msFromStart).toISOString().replace("Z", "+00:00");

function session(expiresAt: string | null): AuthState {
  return {
    status: "authenticated",
    userId: "u",
    email: null,
    deviceId: "d",
    sessionId: "s",
    entitlementStatus: "active",
    expiresAt,
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(start);
});
afterEach(() => vi.useRealTimers());

describe("expiresSoon", () => {
  it.each([
    [null, false],
    ["", false],
    ["not a date", false],
    [at(14 * minute), true],
    [at(15 * minute), true],
    [at(15 * minute + 1), false],
    [at(-minute), true],
  ])("%j -> %s", (expiresAt, expected) => {
    expect(expiresSoon(expiresAt, start)).toBe(expected);
  });
});

function harness(answer: (calls: number) => AuthState | Promise<AuthState>) {
  const store = createAppStore();
  let calls = 0;
  const refresh = vi.fn(async () => answer(++calls));
  const refresher = createSessionRefresher({ store, refresh });
  return { store, refresh, refresher };
}

describe("SessionRefresher", () => {
  it("never refreshes a session without a readable end", () => {
    const { refresh, refresher } = harness(() => session(null));
    refresher.run(null);
    refresher.run("garbage");
    vi.advanceTimersByTime(60 * minute);
    expect(refresh).not.toHaveBeenCalled();
  });

  it("refreshes at once when the end is 14 minutes away and applies the new session", async () => {
    const { store, refresh, refresher } = harness(() => session(at(60 * minute)));
    refresher.run(at(14 * minute));
    expect(refresh).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().authState.expiresAt).toBe(at(60 * minute));
  });

  it("waits for the 300 s check when the end is 16 minutes away", () => {
    const { refresh, refresher } = harness(() => session(at(60 * minute)));
    refresher.run(at(16 * minute));
    expect(refresh).not.toHaveBeenCalled();
    vi.advanceTimersByTime(5 * minute - 1);
    expect(refresh).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(refresh).toHaveBeenCalledTimes(1);
  });

  it("refreshes at most once per 300 s even when the service hands out short sessions", async () => {
    // Each refresh answers a session that ends 10 minutes later: already within the window.
    const { store, refresh, refresher } = harness(() => session(at(Date.now() - start + 10 * minute)));
    let stop = refresher.run(at(5 * minute));
    await vi.advanceTimersByTimeAsync(0);
    expect(refresh).toHaveBeenCalledTimes(1);
    // The new expiry starts a new run, which checks at once: no second refresh yet.
    stop();
    stop = refresher.run(store.getState().authState.expiresAt);
    expect(refresh).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(5 * minute);
    expect(refresh).toHaveBeenCalledTimes(2);
    stop();
  });

  it("does not apply an answer that arrives after the run ended", async () => {
    let answer!: (a: AuthState) => void;
    const { store, refresher } = harness(() => new Promise<AuthState>((r) => (answer = r)));
    const stop = refresher.run(at(minute));
    stop();
    answer(session(at(60 * minute)));
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().authState.status).toBe("locked");
  });

  it("ignores a failed refresh and stops checking when the run ends", async () => {
    const { refresh, refresher } = harness(() => Promise.reject("session_expired"));
    const stop = refresher.run(at(minute));
    await vi.advanceTimersByTimeAsync(0);
    stop();
    await vi.advanceTimersByTimeAsync(30 * minute);
    expect(refresh).toHaveBeenCalledTimes(1);
  });
});
