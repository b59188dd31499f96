import { useEffect, useState } from "react";

/**
 * The answer to `ask`, asked once when the component mounts: `initial` until it comes, and where it
 * fails. An answer that comes after the component has gone is dropped.
 */
export function useAnswer<T>(ask: () => Promise<T>, initial: T): T {
  const [answer, setAnswer] = useState<T>(initial);
  useEffect(() => {
    let live = true;
    ask().then(
      (value) => live && setAnswer(value),
      () => {},
    );
    return () => {
      live = false;
    };
    // Asked once: a later `ask` is the same question.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return answer;
}
