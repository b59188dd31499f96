import type { AppStore } from "../store/appStore";
import type { AuthState } from "../store/types";

export const refreshWindowMs = 900_000;
export const checkIntervalMs = 300_000;

/** The session ends within the refresh window (an end already past counts). */
export function expiresSoon(expiresAt: string | null | undefined, now: number): boolean {
  if (!expiresAt) return false;
  const end = Date.parse(expiresAt);
  return !Number.isNaN(end) && end - now <= refreshWindowMs;
}

export interface RefresherDeps {
  store: AppStore;
  refresh: () => Promise<AuthState>;
  now?: () => number;
}

/**
 * Keeps the session alive: each run checks at once and every check interval, and refreshes when
 * the session ends within the refresh window. At most one refresh is sent per check interval,
 * so a service that hands out sessions shorter than the window is not asked again and again.
 */
export function createSessionRefresher({ store, refresh, now = Date.now }: RefresherDeps) {
  let lastRefreshAt: number | null = null;

  return {
    /** Starts a run for the session's current end; returns its stop. */
    run(expiresAt: string | null): () => void {
      let ended = false;
      const check = () => {
        const t = now();
        if (!expiresSoon(expiresAt, t)) return;
        if (lastRefreshAt !== null && t - lastRefreshAt < checkIntervalMs) return;
        lastRefreshAt = t;
        refresh().then(
          (auth) => {
            if (!ended) store.getState().setAuthState(auth);
          },
          () => {},
        );
      };
      check();
      const timer = setInterval(check, checkIntervalMs);
      return () => {
        ended = true;
        clearInterval(timer);
      };
    },
  };
}
