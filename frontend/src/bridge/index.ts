// The only module that talks to the native side (window.__BRANSEL__, injected by the shell).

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

const notInProgram = "not running inside the program window";

class NativeBridge implements Bridge {
  readonly windowLabel: string | null;

  constructor(private readonly native: NativeGlobal | undefined) {
    this.windowLabel = native?.windowLabel ?? null;
  }

  async invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
    if (!this.native) throw notInProgram;
    await this.native.ready;
    return (await this.native.invoke(command, args ?? {})) as T;
  }

  async listen(event: string, handler: EventHandler): Promise<Unlisten> {
    if (!this.native) throw notInProgram;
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
  setFocus: () => windowOp("set_focus"),
  startDragging: () => windowOp("start_dragging"),
};

export function appVersion(): Promise<string> {
  return bridge().invoke<string>("plugin:app|version");
}

export function openExternal(path: string): Promise<null> {
  return bridge().invoke<null>("plugin:shell|open", { path });
}
