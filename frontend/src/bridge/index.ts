// The only module that talks to the native side (window.__BRANSEL__, injected by the shell).
import type { EventName, Events } from "./contract.generated";

export type Unlisten = () => void;
export type EventHandler = (payload: unknown) => void;

export interface Monitor {
  name: string | null;
  position: { x: number; y: number };
  size: { width: number; height: number };
  scaleFactor: number;
}

/** What the rest of the front end sees of the native side. */
export interface Bridge {
  /** "settings", "overlay", or null when the page is not inside a program window. */
  readonly windowLabel: string | null;
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
}

interface NativeGlobal {
  ready: Promise<void>;
  windowLabel: string;
  invoke(command: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __BRANSEL__?: NativeGlobal;
  }
}

/** A failure of the bridge itself; `String(error)` is its text alone, as for a command's error text. */
export class BridgeError extends Error {
  override toString(): string {
    return this.message;
  }
}

const notInProgram = "not running inside the program window";

class NativeBridge implements Bridge {
  readonly windowLabel: string | null;

  constructor(private readonly native: NativeGlobal | undefined) {
    this.windowLabel = native?.windowLabel ?? null;
  }

  async invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
    if (!this.native) throw new BridgeError(notInProgram);
    await this.native.ready;
    return (await this.native.invoke(command, args ?? {})) as T;
  }

  async listen(event: string, handler: EventHandler): Promise<Unlisten> {
    if (!this.native) throw new BridgeError(notInProgram);
    await this.native.ready;
    return this.native.listen(event, (payload) => handler(payload ?? null));
  }
}

let current: Bridge | null = null;

export function bridge(): Bridge {
  if (!current) current = new NativeBridge(typeof window === "undefined" ? undefined : window.__BRANSEL__);
  return current;
}

/** Replaces the bridge (tests). */
export function setBridge(next: Bridge | null): void {
  current = next;
}

// Framework operations.

function windowOp<T = null>(op: string, args?: Record<string, unknown>): Promise<T> {
  return bridge().invoke<T>(`plugin:window|${op}`, args);
}

export const nativeWindow = {
  primaryMonitor: () => windowOp<Monitor | null>("primary_monitor"),
  currentMonitor: () => windowOp<Monitor | null>("current_monitor"),
  setSize: (width: number, height: number) => windowOp("set_size", { width, height }),
  setPosition: (x: number, y: number) => windowOp("set_position", { x, y }),
  setIgnoreCursorEvents: (ignore: boolean) => windowOp("set_ignore_cursor_events", { ignore }),
  show: () => windowOp("show"),
  hide: () => windowOp("hide"),
  minimize: () => windowOp("minimize"),
  toggleMaximize: () => windowOp("toggle_maximize"),
  close: () => windowOp("close"),
  startDragging: () => windowOp("start_dragging"),
  /** The maximise toggle of a double click on a drag region. */
  internalToggleMaximize: () => windowOp("internal_toggle_maximize"),
};

export function appVersion(): Promise<string> {
  return bridge().invoke<string>("plugin:app|version");
}

export function openExternal(path: string): Promise<null> {
  return bridge().invoke<null>("plugin:shell|open", { path });
}

/** What the program tells a page about a download it started. */
interface DownloadFinished {
  url: string;
  ok: boolean;
  error?: string;
}

/**
 * Offers `text` as a file download named `name`. Inside the program it settles once the program
 * has written the file (or rejects with the reason it could not); in a browser once it is offered.
 */
export async function downloadText(text: string, name: string, via: Bridge = bridge()): Promise<void> {
  const url = URL.createObjectURL(new Blob([text], { type: "text/plain" }));
  const offer = () => {
    const link = document.createElement("a");
    link.href = url;
    link.download = name;
    link.click();
    URL.revokeObjectURL(url);
  };
  if (via.windowLabel === null) {
    offer();
    return;
  }
  let finish: (payload: DownloadFinished) => void = () => {};
  const finished = new Promise<DownloadFinished>((resolve) => (finish = resolve));
  const unlisten = await via.listen("download-finished", (payload) => {
    if ((payload as DownloadFinished | null)?.url === url) finish(payload as DownloadFinished);
  });
  try {
    offer();
    const outcome = await finished;
    if (!outcome.ok) throw new BridgeError(outcome.error ?? "the download failed");
  } finally {
    unlisten();
  }
}

/**
 * Subscribes to an event and returns a synchronous unsubscribe; an unsubscribe that comes
 * before the subscription is in place removes it as soon as it is. Failures go to the console.
 */
export function subscribe<E extends EventName>(
  event: E,
  handler: (payload: Events[E]) => void,
  via: Bridge = bridge(),
): Unlisten {
  let ended = false;
  let unlisten: Unlisten | null = null;
  via
    .listen(event, (payload) => {
      if (!ended) handler(payload as Events[E]);
    })
    .then(
      (u) => {
        if (ended) u();
        else unlisten = u;
      },
      (error) => console.error(`Failed to listen to ${event}:`, error),
    );
  return () => {
    ended = true;
    unlisten?.();
    unlisten = null;
  };
}

const externalLink = /^(https?:|mailto:|tel:)/;

function dragRegionOf(target: EventTarget | null): Element | null {
  const el = target instanceof Element ? target.closest("[data-drag-region]") : null;
  return el && el.getAttribute("data-drag-region") !== "false" ? el : null;
}

function isInteractive(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest("button, a, input, select, textarea") !== null;
}

/**
 * Page behaviour the windows rely on: no context menu, drag regions that move or maximise
 * the window, and links with target "_blank" opened in the system's handler.
 */
export function installPageBehaviour(doc: Document = document): () => void {
  const onContextMenu = (e: Event) => e.preventDefault();
  const onMouseDown = (e: MouseEvent) => {
    if (e.button !== 0 || isInteractive(e.target) || !dragRegionOf(e.target)) return;
    e.preventDefault();
    const op =
      e.detail === 2 ? nativeWindow.internalToggleMaximize : e.detail === 1 ? nativeWindow.startDragging : null;
    op?.().catch(() => {});
  };
  const onClick = (e: MouseEvent) => {
    const link = e.target instanceof Element ? e.target.closest("a") : null;
    if (!link || link.target !== "_blank" || !externalLink.test(link.href)) return;
    e.preventDefault();
    openExternal(link.href).catch((error) => console.error("Failed to open link:", error));
  };
  doc.addEventListener("contextmenu", onContextMenu);
  doc.addEventListener("mousedown", onMouseDown);
  doc.addEventListener("click", onClick);
  return () => {
    doc.removeEventListener("contextmenu", onContextMenu);
    doc.removeEventListener("mousedown", onMouseDown);
    doc.removeEventListener("click", onClick);
  };
}
