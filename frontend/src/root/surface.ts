export type Surface = "overlay" | "app" | "site";

function queryParam(href: string | undefined, name: string): string | null {
  try {
    return href ? new URL(href).searchParams.get(name) : null;
  } catch {
    return null;
  }
}

/** The window's label: the framework's, else the page address's `label` parameter, else none. */
export function resolveLabel(nativeLabel: string | null, href: string | undefined): string | null {
  if (nativeLabel) return nativeLabel;
  return queryParam(href, "label") || null;
}

export function resolveSurface(label: string | null, href: string | undefined): Surface {
  if (label === "overlay") return "overlay";
  if (label) return "app";
  return queryParam(href, "mode") === "app" ? "app" : "site";
}

/** Marks the document so the stylesheet applies the surface's page rules. */
export function markSurface(surface: Surface, doc: Document = document): void {
  for (const el of [doc.documentElement, doc.body, doc.getElementById("root")])
    el?.setAttribute("data-surface", surface);
}
