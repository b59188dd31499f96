import { createCommandClient } from "../../commands/client";
import { useAnswer } from "../../commands/useAnswer";
import { cx } from "../../kit";

/** The desktop's limit on the paste, as the program words it, under the hotkey; nothing where there is none. */
export function PasteLimitNote({ className }: { className?: string }) {
  const limit = useAnswer(() => createCommandClient().getPasteLimit(), "");
  if (!limit) return null;
  return (
    <p className={cx("text-[11px] text-bransel-amber-600", className)} data-testid="paste-limit">
      {limit}
    </p>
  );
}
