/** The page counts as running on macOS when the browser's platform string contains "Mac". */
export function isMacPlatform(platform: string = typeof navigator === "undefined" ? "" : navigator.platform): boolean {
  return platform.includes("Mac");
}
