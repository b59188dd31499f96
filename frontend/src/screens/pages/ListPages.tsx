import { BookOpen, Check, Pencil, Trash2, X, Zap } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { Button, cx, SectionCard } from "../../kit";
import { useAddForm, useListWrite } from "./listWrite";
import { NotSaved } from "./NotSaved";
import { appStore, useAppStore } from "../../store/appStore";
import type { SnippetEntry } from "../../store/types";
import {
  counterText,
  dictionaryLimit,
  filterWithPositions,
  limitExpansion,
  limitTrigger,
  nearLimit,
  snippetLimit,
} from "./lists";
import { EmptyState, inputClass, noMatch, PageHeader, SearchBox, TipPanel } from "./parts";
import { previewText } from "../../kit/text";

const counter = (text: string) => <span className="text-xs font-medium text-bransel-stone-500">{text}</span>;
const deleteButton =
  "flex h-8 w-8 items-center justify-center rounded-lg text-bransel-stone-400 hover:bg-red-50 hover:text-red-600";

const notice = "mt-4 rounded-xl border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-700";

function LimitNotice({ text }: { text: string }) {
  return <p className={notice}>{text}</p>;
}

export function DictionaryPage() {
  const dictionary = useAppStore((s) => s.dictionary);
  const [search, setSearch] = useState("");
  const form = useAddForm("dictionary", dictionary.length, dictionaryLimit.most, (from, to) =>
    appStore.getState().addDictionaryEntry(from, to),
  );
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Enter") {
      e.preventDefault();
      form.submit();
    }
  };
  const shown = filterWithPositions(dictionary, search, (r) => [r.from, r.to]);
  return (
    <div className="space-y-6 pb-10">
      <PageHeader
        chipIcon={<BookOpen size={12} />}
        chip="Vocabulary"
        title="Dictionary"
        line="Normalize recurring words, names, and phrases."
      />
      <SectionCard title="Add Rule">
        <div className="grid gap-3 md:grid-cols-[1fr_1fr_auto]">
          <input
            className={inputClass}
            placeholder="Heard"
            value={form.first}
            onChange={(e) => form.setFirst(e.target.value)}
            onKeyDown={onKey}
          />
          <input
            className={inputClass}
            placeholder="Replace with"
            value={form.second}
            onChange={(e) => form.setSecond(e.target.value)}
            onKeyDown={onKey}
          />
          <Button className="h-10" disabled={!form.addable} onClick={form.submit}>
            Add
          </Button>
        </div>
      </SectionCard>
      <SectionCard title="Rules" actions={counter(counterText(dictionary.length, dictionaryLimit.most))}>
        <SearchBox value={search} onChange={setSearch} placeholder="Search dictionary" />
        <div className="mt-4">
          {shown.length === 0 ? (
            <EmptyState minHeight={220}>
              {dictionary.length === 0 ? "No dictionary rules yet." : noMatch("No dictionary rule matches", search)}
            </EmptyState>
          ) : (
            <table className="w-full table-fixed text-sm">
              <thead>
                <tr className="text-left text-[11px] uppercase tracking-[0.16em] text-bransel-stone-400">
                  <th className="pb-2 font-semibold">Heard</th>
                  <th className="pb-2 font-semibold">Replace with</th>
                  <th className="w-12" />
                </tr>
              </thead>
              <tbody>
                {shown.map(({ entry, index }) => (
                  <tr key={index} className="border-t border-line-faint">
                    <td className="truncate py-2 pr-3 text-ink-body">{entry.from}</td>
                    <td className="truncate py-2 pr-3 text-ink-muted">{entry.to}</td>
                    <td className="py-1 text-right">
                      <button
                        type="button"
                        aria-label={`Delete ${entry.from}`}
                        className={deleteButton}
                        onClick={() => appStore.getState().removeDictionaryEntry(index)}
                      >
                        <Trash2 size={14} />
                      </button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </div>
        <NotSaved on="dictionary" className={notice} />
        {nearLimit(dictionary.length, dictionaryLimit) && (
          <LimitNotice text="You are approaching the maximum of 500 dictionary rules." />
        )}
      </SectionCard>
      <TipPanel
        icon={BookOpen}
        text={
          "Use dictionary rules for names, abbreviations, and specialty-specific vocabulary " +
          "you want formatted consistently."
        }
      />
    </div>
  );
}

const textareaClass = `${inputClass} h-auto resize-none py-2`;

function SnippetEditor(props: {
  trigger: string;
  expansion: string;
  onTrigger: (v: string) => void;
  onExpansion: (v: string) => void;
  saving: boolean;
  onSave: () => void;
  onCancel: () => void;
}) {
  const first = useRef<HTMLInputElement>(null);
  useEffect(() => first.current?.focus(), []);
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") props.onCancel();
    else if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      props.onSave();
    }
  };
  const blank = props.trigger.trim() === "" || props.expansion.trim() === "";
  return (
    <div className="space-y-2">
      <input
        ref={first}
        className={inputClass}
        value={props.trigger}
        onChange={(e) => props.onTrigger(e.target.value)}
        onKeyDown={onKey}
        aria-label="Edit trigger"
      />
      <textarea
        className={textareaClass}
        rows={4}
        value={props.expansion}
        onChange={(e) => props.onExpansion(e.target.value)}
        onKeyDown={onKey}
        aria-label="Edit expansion"
      />
      <div className="flex justify-end gap-2">
        <button
          type="button"
          aria-label="Cancel edit"
          className={cx(
            "flex h-8 w-8 items-center justify-center rounded-lg",
            "text-bransel-stone-500 hover:bg-bransel-stone-50",
          )}
          onClick={props.onCancel}
        >
          <X size={14} />
        </button>
        <button
          type="button"
          aria-label="Save snippet"
          disabled={blank || props.saving}
          className="flex h-8 w-8 items-center justify-center rounded-lg bg-contrast text-white disabled:opacity-40"
          onClick={props.onSave}
        >
          <Check size={14} />
        </button>
      </div>
    </div>
  );
}

/**
 * An edit of a snippet, which it follows by identity: it stays on it when others are deleted, and a
 * list read anew from the program holds none of the edited ones. `held` is the snippet as the
 * program holds it, `refusedAt` its place once the program refused the edit.
 */
interface SnippetEdit {
  entry: SnippetEntry;
  held: SnippetEntry;
  trigger: string;
  expansion: string;
  refusedAt?: number;
}

export function SnippetsPage() {
  const snippets = useAppStore((s) => s.snippets);
  const [search, setSearch] = useState("");
  const [edit, setEdit] = useState<SnippetEdit | null>(null);
  const editWrite = useListWrite("snippets");
  const form = useAddForm("snippets", snippets.length, snippetLimit.most, (trigger, expansion) =>
    appStore.getState().addSnippet(trigger, expansion),
  );

  // Once the list an edit was refused in is read back, the editor moves onto the snippet at its
  // place if that is still the one it was opened on.
  if (edit?.refusedAt !== undefined && !snippets.includes(edit.entry)) {
    const back = snippets[edit.refusedAt];
    const same = back?.trigger === edit.held.trigger && back.expansion === edit.held.expansion;
    setEdit(same ? { ...edit, entry: back, refusedAt: undefined } : null);
  }

  const onAddKey = (e: KeyboardEvent) => {
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      form.submit();
    }
  };
  // The editor closes once the program has kept the edit; a refused one stays open to save again.
  const save = () => {
    if (edit === null || editWrite.saving) return;
    const index = snippets.indexOf(edit.entry);
    const [trigger, expansion] = [edit.trigger.trim(), edit.expansion.trim()];
    if (index < 0 || trigger === "" || expansion === "") return;
    appStore.getState().updateSnippet(index, trigger, expansion);
    const edited = appStore.getState().snippets[index];
    setEdit({ ...edit, entry: edited, refusedAt: undefined });
    editWrite.follow((kept) =>
      setEdit((e) => {
        if (e?.entry !== edited) return e;
        return kept ? null : { ...e, refusedAt: index };
      }),
    );
  };
  const remove = (index: number) => {
    if (edit?.entry === snippets[index]) setEdit(null);
    appStore.getState().removeSnippet(index);
  };
  const shown = filterWithPositions(snippets, search, (s) => [s.trigger, s.expansion]);

  return (
    <div className="space-y-6 pb-10">
      <PageHeader
        chipIcon={<Zap size={12} />}
        chip="Phrase macros"
        title="Snippets"
        line="Expand short spoken triggers into longer text."
      />
      <SectionCard title="Add Snippet">
        <div className="space-y-3">
          <input
            className={inputClass}
            placeholder="Trigger phrase"
            value={form.first}
            onChange={(e) => form.setFirst(limitTrigger(e.target.value))}
            onKeyDown={onAddKey}
          />
          <textarea
            className={textareaClass}
            rows={4}
            placeholder="Expanded text"
            value={form.second}
            onChange={(e) => form.setSecond(limitExpansion(e.target.value))}
            onKeyDown={onAddKey}
          />
          <div className="flex justify-end">
            <Button disabled={!form.addable} onClick={form.submit}>
              Add snippet
            </Button>
          </div>
        </div>
      </SectionCard>
      <SectionCard title="Saved Snippets" actions={counter(counterText(snippets.length, snippetLimit.most))}>
        <SearchBox value={search} onChange={setSearch} placeholder="Search snippets" />
        <div className="mt-4 space-y-2">
          {shown.length === 0 ? (
            <EmptyState minHeight={220}>
              {snippets.length === 0 ? "No snippets yet." : noMatch("No snippet matches", search)}
            </EmptyState>
          ) : (
            shown.map(({ entry, index }) => (
              <div key={index} data-testid="snippet" className="rounded-2xl border border-line bg-white p-4">
                {edit?.entry === entry ? (
                  <SnippetEditor
                    trigger={edit.trigger}
                    expansion={edit.expansion}
                    onTrigger={(v) => setEdit({ ...edit, trigger: limitTrigger(v) })}
                    onExpansion={(v) => setEdit({ ...edit, expansion: limitExpansion(v) })}
                    saving={editWrite.saving}
                    onSave={save}
                    onCancel={() => setEdit(null)}
                  />
                ) : (
                  <div className="flex items-start gap-3">
                    <div className="min-w-0 flex-1">
                      <p className="text-[11px] font-semibold uppercase tracking-[0.16em] text-accent-ink">
                        {entry.trigger}
                      </p>
                      <p className="mt-1 text-sm text-ink-muted">{previewText(entry.expansion, 140)}</p>
                    </div>
                    <button
                      type="button"
                      aria-label={`Edit ${entry.trigger}`}
                      className={cx(
                        "flex h-8 w-8 items-center justify-center rounded-lg text-bransel-stone-400",
                        "hover:bg-bransel-stone-50 hover:text-bransel-stone-700",
                      )}
                      onClick={() =>
                        setEdit({ entry, held: entry, trigger: entry.trigger, expansion: entry.expansion })
                      }
                    >
                      <Pencil size={14} />
                    </button>
                    <button
                      type="button"
                      aria-label={`Delete ${entry.trigger}`}
                      className={deleteButton}
                      onClick={() => remove(index)}
                    >
                      <Trash2 size={14} />
                    </button>
                  </div>
                )}
              </div>
            ))
          )}
        </div>
        <NotSaved on="snippets" className={notice} />
        {nearLimit(snippets.length, snippetLimit) && (
          <LimitNotice text="You are approaching the maximum of 100 snippets." />
        )}
      </SectionCard>
      <TipPanel
        icon={Zap}
        text="Keep triggers short and distinct so they are easy to say and unlikely to appear in normal dictation."
      />
    </div>
  );
}
