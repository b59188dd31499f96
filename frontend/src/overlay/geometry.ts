import type { Monitor } from "../bridge";

export const overlayWidth = 300;
export const overlayHeight = 64;
export const edgeDistance = 80;

/**
 * Where the overlay window goes on a monitor, in logical pixels: centred horizontally, 80 px
 * below the top ("top") or with its bottom 80 px above the bottom edge (anything else).
 * The monitor's origin is added so that the window stays on that monitor.
 */
export function overlayPosition(monitor: Monitor, position: string): { x: number; y: number } {
  const scale = monitor.scaleFactor > 0 ? monitor.scaleFactor : 1;
  const width = monitor.size.width / scale;
  const height = monitor.size.height / scale;
  const left = monitor.position.x / scale;
  const top = monitor.position.y / scale;
  const y = position === "top" ? edgeDistance : height - edgeDistance - overlayHeight;
  return { x: Math.round(left + (width - overlayWidth) / 2), y: Math.round(top + y) };
}

export const waveformBars = 16;

/** Heights in pixels of the 16 waveform bars drawn from the latest level values. */
export function waveformHeights(amplitudes: readonly number[]): number[] {
  const n = amplitudes.length || 48;
  return Array.from({ length: waveformBars }, (_, i) => {
    const value = amplitudes[Math.round((i / waveformBars) * n)] ?? 0.06;
    return Math.max(3, Math.sqrt(value) * 24);
  });
}
