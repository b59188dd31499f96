import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { OverlayStatus } from "../store/types";
import { AutoDismiss } from "./autoDismiss";

type Step = [at: number, status: OverlayStatus, autoDismiss: boolean];

/** Runs status changes at given times; the host applies setIdle back into the timer like the view. */
function run(steps: Step[], until: number) {
  const log: string[] = [];
  let status: OverlayStatus = "idle";
  let autoDismiss = true;
  const dismiss = new AutoDismiss({
    setFading: (f) => log.push(`${Date.now()} fading ${f}`),
    setIdle: () => {
      status = "idle";
      log.push(`${Date.now()} idle`);
      dismiss.update(status, autoDismiss);
    },
  });
  let now = 0;
  for (const [at, s, a] of steps) {
    vi.advanceTimersByTime(at - now);
    now = at;
    status = s;
    autoDismiss = a;
    dismiss.update(status, autoDismiss);
  }
  vi.advanceTimersByTime(until - now);
  dismiss.dispose();
  return log;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(0);
});
afterEach(() => vi.useRealTimers());

describe("automatic return to idle", () => {
  it.each<[string, Step[], number, string[]]>([
    ["done fades after 1200 ms", [[0, "done", true]], 2000, ["1200 fading true", "1400 idle", "1400 fading false"]],
    ["done stays without auto-dismiss", [[0, "done", false]], 10_000, []],
    ["error fades after 2000 ms", [[0, "error", true]], 3000, ["2000 fading true", "2200 idle", "2200 fading false"]],
    [
      "error fades without auto-dismiss",
      [[0, "error", false]],
      3000,
      ["2000 fading true", "2200 idle", "2200 fading false"],
    ],
    [
      "a status change before the timer cancels it",
      [
        [0, "done", true],
        [1000, "listening", true],
      ],
      5000,
      [],
    ],
    [
      "turning auto-dismiss off cancels a pending done",
      [
        [0, "done", true],
        [1000, "done", false],
      ],
      5000,
      [],
    ],
    [
      "turning auto-dismiss on re-arms from that moment",
      [
        [0, "done", false],
        [1000, "done", true],
      ],
      5000,
      ["2200 fading true", "2400 idle", "2400 fading false"],
    ],
    [
      "a new dictation during the fade stands",
      [
        [0, "done", true],
        [1300, "listening", true],
      ],
      5000,
      ["1200 fading true", "1400 fading false"],
    ],
    [
      "an error during the fade arms its own timer",
      [
        [0, "done", true],
        [1300, "error", true],
      ],
      5000,
      ["1200 fading true", "1400 fading false", "3300 fading true", "3500 idle", "3500 fading false"],
    ],
  ])("%s", (_name, steps, until, expected) => {
    expect(run(steps, until)).toEqual(expected);
  });
});
