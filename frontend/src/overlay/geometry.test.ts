import { describe, expect, it } from "vitest";
import { overlayPosition, waveformHeights } from "./geometry";

const monitor = (x: number, y: number, width: number, height: number, scaleFactor: number) => ({
  name: "m",
  position: { x, y },
  size: { width, height },
  scaleFactor,
});

describe("overlay placement", () => {
  it.each([
    [monitor(0, 0, 2560, 1600, 2), "bottom", { x: 490, y: 656 }],
    [monitor(0, 0, 2560, 1600, 2), "top", { x: 490, y: 80 }],
    [monitor(0, 0, 1280, 800, 1), "sideways", { x: 490, y: 656 }],
    [monitor(0, 0, 1365, 768, 1), "bottom", { x: 533, y: 624 }],
    [monitor(1920, 0, 1280, 800, 1), "top", { x: 2410, y: 80 }],
    [monitor(0, 1600, 2560, 1600, 2), "bottom", { x: 490, y: 1456 }],
  ])("%j at %s -> %j", (m, position, expected) => {
    expect(overlayPosition(m, position)).toEqual(expected);
  });
});

describe("waveform", () => {
  it("samples 16 of 48 values at every third position", () => {
    const values = Array.from({ length: 48 }, (_, i) => (i % 3 === 0 ? 1 : 0));
    expect(waveformHeights(values)).toEqual(Array(16).fill(24));
  });

  it.each([
    [[], Array<number>(16).fill(Math.sqrt(0.06) * 24)],
    [Array<number>(48).fill(0), Array<number>(16).fill(3)],
    // One value covers the first half of the bars; the rest have no value there.
    [[0.25], [...Array<number>(8).fill(12), ...Array<number>(8).fill(Math.sqrt(0.06) * 24)]],
  ])("%j -> heights", (values, heights) => {
    expect(waveformHeights(values)).toEqual(heights);
  });
});
