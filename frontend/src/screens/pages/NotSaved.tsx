import { useSaveError, type SaveTarget } from "../../store/appStore";

/** Why the last change of `on` was not kept by the program; nothing while it was. */
export function NotSaved({
  on,
  className = "mt-1 text-[11px] text-bransel-error",
}: {
  on: SaveTarget | SaveTarget[];
  className?: string;
}) {
  const error = useSaveError(...[on].flat());
  if (error === null) return null;
  return (
    <p role="alert" className={className}>
      {error}
    </p>
  );
}
