import { useEffect, useReducer } from "react";

const minuteMs = 60_000;

/**
 * The time now, for relative times ("3 min ago"): the caller renders again once a minute while the
 * page is shown, and at once when it is shown again; nothing runs while it is hidden.
 */
export function useMinuteClock(): number {
  const [, renew] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    let timer: ReturnType<typeof setInterval> | undefined;
    const follow = (shownAgain: boolean) => {
      clearInterval(timer);
      timer = undefined;
      if (document.visibilityState !== "visible") return;
      if (shownAgain) renew();
      timer = setInterval(renew, minuteMs);
    };
    const onVisibility = () => follow(true);
    follow(false);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      clearInterval(timer);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, []);
  return Date.now();
}
