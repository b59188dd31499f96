import type { Bridge, EventHandler, Unlisten } from ".";

export interface Call {
  command: string;
  args: Record<string, unknown> | undefined;
}

type Responder = (args: Record<string, unknown> | undefined) => unknown;

export interface Held {
  resolve(value?: unknown): void;
  reject(error: unknown): void;
}

/**
 * A native side for tests: answers commands from responders (a command without one is refused),
 * records every call, and emits events to the page's listeners.
 */
export class FakeBridge implements Bridge {
  readonly calls: Call[] = [];
  private readonly responders = new Map<string, Responder>();
  private readonly holds = new Map<string, number>();
  private readonly held = new Map<string, Held[]>();
  private readonly handlers = new Map<string, Set<EventHandler>>();

  constructor(readonly windowLabel: string | null = "settings") {}

  /**
   * Answers `command` with `responder`: a function of the arguments, or the answer itself. A value
   * the function throws becomes the rejection.
   */
  on(command: string, responder: unknown): this {
    this.responders.set(command, typeof responder === "function" ? (responder as Responder) : () => responder);
    return this;
  }

  /** The next `times` calls of `command` wait until the test settles them. */
  hold(command: string, times = 1): void {
    this.holds.set(command, (this.holds.get(command) ?? 0) + times);
  }

  /** Settles the oldest waiting call of `command`. */
  release(command: string): Held {
    const waiting = this.held.get(command)?.shift();
    if (!waiting) throw new Error(`no waiting call of ${command}`);
    return waiting;
  }

  pending(command: string): number {
    return this.held.get(command)?.length ?? 0;
  }

  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
    this.calls.push({ command, args });
    const holds = this.holds.get(command) ?? 0;
    if (holds > 0) {
      this.holds.set(command, holds - 1);
      const queue = this.held.get(command) ?? [];
      this.held.set(command, queue);
      return new Promise<T>((resolve, reject) => queue.push({ resolve, reject }));
    }
    const responder = this.responders.get(command);
    if (!responder) return Promise.reject(`FakeBridge: no answer for ${command}`);
    try {
      return Promise.resolve(responder(args) as T);
    } catch (error) {
      return Promise.reject(error);
    }
  }

  async listen(event: string, handler: EventHandler): Promise<Unlisten> {
    const set = this.handlers.get(event) ?? new Set<EventHandler>();
    this.handlers.set(event, set);
    const wrapped: EventHandler = (payload) => handler(payload);
    set.add(wrapped);
    return () => set.delete(wrapped);
  }

  emit(event: string, payload: unknown = null): void {
    for (const handler of [...(this.handlers.get(event) ?? [])]) handler(payload);
  }

  listenerCount(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }

  commands(): string[] {
    return this.calls.map((c) => c.command);
  }

  callsOf(command: string): Call[] {
    return this.calls.filter((c) => c.command === command);
  }
}

/** Lets every queued promise callback run. */
export async function flush(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}
