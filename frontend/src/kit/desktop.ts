const browserPlatform = () => (typeof navigator === "undefined" ? "" : navigator.platform);

/** The page counts as running on macOS when the browser's platform string contains "Mac". */
export function isMacPlatform(platform: string = browserPlatform()): boolean {
  return platform.includes("Mac");
}

/** The desktop the page runs on, for the texts and key labels that differ between them. */
export type Desktop = "mac" | "linux" | "other";

export function desktopOf(platform: string = browserPlatform()): Desktop {
  if (isMacPlatform(platform)) return "mac";
  return platform.startsWith("Linux") ? "linux" : "other";
}
