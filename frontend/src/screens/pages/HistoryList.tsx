import { useVirtualizer, type Virtualizer } from "@tanstack/react-virtual";
import { memo, useRef } from "react";
import type { TranscriptionEntry } from "../../store/types";
import { previewText, wordsText } from "../../kit/text";
import { parsePrescription, prescriptionSummary, relativeTime } from "./workspace";

/** Rows drawn beyond the visible ones on each side, so a scroll shows no gap. */
export const overscanRows = 6;
const estimatedRowPx = 76;
const rowGapPx = 8;
const listHeightPx = 520;

/** A history row's line: the summary of a prescription draft, else the start of the text. */
function entrySummary(text: string): string {
  const draft = parsePrescription(text);
  return draft ? prescriptionSummary(draft) : previewText(text, 88);
}

// Memoised: a new entry or a selection redraws only the rows whose props changed.
const Row = memo(function Row(props: {
  entry: TranscriptionEntry;
  active: boolean;
  when: string;
  onSelect: (timestamp: string) => void;
}) {
  const { entry } = props;
  return (
    <button
      type="button"
      data-testid="history-entry"
      onClick={() => props.onSelect(entry.timestamp)}
      className={`w-full rounded-2xl border p-3 text-left ${
        props.active
          ? "border-accent-line bg-gradient-to-br from-selected-from to-info-wash shadow-chosen"
          : "border-line bg-white hover:border-line-card"
      }`}
    >
      <div className="flex justify-between text-xs text-bransel-stone-500">
        <span>{props.when}</span>
        <span>{wordsText(entry.wordCount)}</span>
      </div>
      <p className="mt-1 text-sm text-ink-body">{entrySummary(entry.text)}</p>
    </button>
  );
});

/**
 * A drawn row's height from its resize observation, which comes after the frame's layout. A row just
 * drawn keeps its last height (else the estimate) until then: reading it at once would lay out the
 * whole page inside the render.
 */
function rowHeight(
  element: Element,
  entry: ResizeObserverEntry | undefined,
  list: Virtualizer<HTMLDivElement, Element>,
) {
  const box = entry?.borderBoxSize?.[0];
  if (box) return Math.round(box.blockSize);
  return list.itemSizeCache.get(list.options.getItemKey(list.indexFromElement(element))) ?? estimatedRowPx;
}

/**
 * The history's rows, drawn only where the list shows them (and a margin): rows vary in height with
 * their summary, so each drawn row is measured and the rest are estimated.
 */
export const HistoryList = memo(function HistoryList(props: {
  entries: TranscriptionEntry[];
  selected: string | null;
  now: number;
  onSelect: (timestamp: string) => void;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const rows = useVirtualizer({
    count: props.entries.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => estimatedRowPx,
    getItemKey: (i) => props.entries[i].timestamp,
    gap: rowGapPx,
    overscan: overscanRows,
    initialRect: { width: 320, height: listHeightPx },
    measureElement: rowHeight,
  });
  return (
    <div ref={scroller} className="max-h-[520px] overflow-y-auto pr-1" data-testid="history-list">
      <div className="relative w-full" style={{ height: rows.getTotalSize() }}>
        {rows.getVirtualItems().map((item) => {
          const entry = props.entries[item.index];
          return (
            <div
              key={item.key}
              data-index={item.index}
              ref={rows.measureElement}
              className="absolute left-0 top-0 w-full"
              style={{ transform: `translateY(${item.start}px)` }}
            >
              <Row
                entry={entry}
                active={entry.timestamp === props.selected}
                when={relativeTime(entry.timestamp, props.now)}
                onSelect={props.onSelect}
              />
            </div>
          );
        })}
      </div>
    </div>
  );
});
