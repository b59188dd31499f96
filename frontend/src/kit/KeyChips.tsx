import { Fragment } from "react";
import { KeyChip } from "./KeyChip";

// A key combination: its keys' chips joined by "+".
export function KeyChips({ labels }: { labels: string[] }) {
  return (
    <div className="flex flex-wrap items-center justify-center gap-2">
      {labels.map((label, i) => (
        <Fragment key={i}>
          {i > 0 && <span className="text-sm text-bransel-stone-400">+</span>}
          <KeyChip keyLabel={label} />
        </Fragment>
      ))}
    </div>
  );
}
