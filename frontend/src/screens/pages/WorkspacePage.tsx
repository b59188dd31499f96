import { BookOpen, Clock, Copy, Mic, Settings, Sparkles, Trash2, Zap } from "lucide-react";
import { useDeferredValue, useEffect, useMemo, useRef, useState } from "react";
import { downloadText } from "../../bridge";
import { createCommandClient } from "../../commands/client";
import { Button, ConfirmDialog, cx, KeyChip, SectionCard, SelectMenu, ToggleSwitch } from "../../kit";
import { cleanupLines, cleanupWords } from "../cleanupStatus";
import { useCleanupFailure, useCleanupState, useCleanupToggleController } from "../cleanupToggle";
import { NotSaved } from "./NotSaved";
import { appStore, useAppFields } from "../../store/appStore";
import { languageOptions, toneModes } from "../../store/constants";
import type { TranscriptionEntry } from "../../store/types";
import { hotkeyLabels } from "../hotkey/keys";
import { desktopOf } from "../../kit/desktop";
import { EmptyState, noMatch, PageHeader, SearchBox } from "./parts";
import { useMinuteClock } from "./clock";
import { HistoryList } from "./HistoryList";
import {
  durationText,
  exportFileName,
  exportText,
  hintText,
  localDateTime,
  parsePrescription,
  speechFields,
  speechWord,
  timeline,
  upkeepSelection,
  visibleEntries,
  type PrescriptionDraft,
} from "./workspace";

export const copiedMs = 1400;
export const exportedMs = 1800;
export const clearQuestion = "Delete all transcription history? This cannot be undone.";

function Tile(props: { caption: string; value: string; sub?: string; look: string }) {
  return (
    <div className={`rounded-[20px] border bg-gradient-to-b to-white p-4 ${props.look}`}>
      <p className="text-[11px] font-semibold uppercase tracking-[0.16em] text-bransel-stone-500">{props.caption}</p>
      <p className="mt-1 text-sm font-semibold text-ink-body" data-testid={`tile-${props.caption}`}>
        {props.value}
      </p>
      {props.sub && <p className="mt-0.5 text-xs text-bransel-stone-500">{props.sub}</p>}
    </div>
  );
}

const historyAlert = "text-xs text-bransel-error";
const quickAlert = "mt-2 text-xs text-bransel-error";
const chipShape = "inline-flex items-center gap-1.5 rounded-full border px-2.5 py-1 text-xs text-ink-muted";
const chip = `${chipShape} border-line bg-wash`;
const tintedChip = `${chipShape} border-accent-line-soft bg-accent-wash`;
const action = cx(
  "inline-flex h-9 items-center gap-1.5 rounded-lg border border-line-button px-3 text-xs",
  "text-ink-muted hover:bg-wash-hover disabled:cursor-not-allowed disabled:opacity-50",
);

function DraftView({ draft }: { draft: PrescriptionDraft }) {
  const field = (label: string, value: string) => (
    <div>
      <p className="text-[11px] uppercase tracking-[0.12em] text-bransel-stone-400">{label}</p>
      <p className="text-sm text-ink-body">{value || "—"}</p>
    </div>
  );
  return (
    <div className="space-y-3">
      {draft.medications.map((m, i) => (
        <div key={i} className="rounded-2xl border border-line bg-white p-4">
          <div className="flex justify-between gap-3">
            <p className="font-semibold text-ink-body">{m.name || `Medication ${i + 1}`}</p>
            <p className="text-sm text-accent-ink">{m.dosage || "No dosage"}</p>
          </div>
          <div className="mt-3 grid gap-3 md:grid-cols-2">
            {field("Form", m.form)}
            {field("Frequency", m.frequency)}
            {field("Schedule", m.schedule)}
            {field("Duration", m.duration)}
          </div>
          <div className="mt-3">{field("Instructions", m.instructions)}</div>
        </div>
      ))}
      <div className="rounded-2xl border border-line bg-white p-4">
        <p className="font-semibold text-ink-body">Advice</p>
        {draft.advice.length === 0 ? (
          <p className="mt-1 text-sm text-bransel-stone-500">No additional advice.</p>
        ) : (
          <ul className="mt-1 list-disc pl-5 text-sm text-ink-muted">
            {draft.advice.map((a, i) => (
              <li key={i}>{a}</li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}

function Detail(props: { entry: TranscriptionEntry; copied: boolean; onCopy: () => void; onDelete: () => void }) {
  const { entry } = props;
  const draft = useMemo(() => parsePrescription(entry.text), [entry.text]);
  return (
    <div className="min-h-[420px] rounded-2xl border border-line bg-card-tint p-5" data-testid="detail">
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div>
          <p className="text-[11px] font-semibold uppercase tracking-[0.16em] text-accent-ink">
            {draft ? "Prescription draft" : "Selected transcript"}
          </p>
          <p className="text-sm text-ink-muted">{localDateTime(entry.timestamp)}</p>
        </div>
        <div className="flex gap-2">
          <button type="button" className={action} onClick={props.onCopy}>
            <Copy size={14} />
            {props.copied ? "Copied" : draft ? "Copy JSON" : "Copy"}
          </button>
          <button type="button" className={`${action} text-red-600`} onClick={props.onDelete}>
            <Trash2 size={14} />
            Delete
          </button>
        </div>
      </div>
      <div className="mt-3 flex flex-wrap gap-2">
        <span className={chip}>
          <Mic size={12} />
          {durationText(entry.speechDurationMs ?? 0)}
        </span>
        <span className={chip}>
          <Clock size={12} />
          {durationText(entry.durationMs)}
        </span>
        {(draft || entry.wasCleanedUp) && (
          <span className={tintedChip}>
            <Sparkles size={12} />
            {draft ? "Structured" : "Cleaned up"}
          </span>
        )}
      </div>
      <div className="mt-4">
        {draft ? (
          <DraftView draft={draft} />
        ) : (
          <p className="whitespace-pre-wrap text-sm leading-6 text-ink-body">{entry.text}</p>
        )}
      </div>
    </div>
  );
}

/** A flag that clears itself after `ms`; a timer left when the page goes changes nothing. */
function useFlash<T>(ms: number): [T | null, (v: T) => void] {
  const [value, setValue] = useState<T | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return [
    value,
    (v: T) => {
      setValue(v);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setValue(null), ms);
    },
  ];
}

/** The count of distinct dictations, as the history's timeline lists them. */
function SessionsTile() {
  const { history } = useAppFields("history");
  const count = useMemo(() => new Set(history.map((e) => e.timestamp)).size, [history]);
  return <Tile caption="Sessions" value={count.toLocaleString()} look="border-line from-wash" />;
}

/**
 * The history's list and the selected entry. It draws a changed history as a deferred render, which
 * yields to other work of the page process (the overlay's shares it) while a dictation ends.
 */
function HistorySection() {
  const history = useDeferredValue(useAppFields("history").history);
  const [search, setSearch] = useState("");
  const [selected, setSelected] = useState<string | null>(null);
  const [copied, flashCopied] = useFlash<string>(copiedMs);
  const [exported, flashExported] = useFlash<true>(exportedMs);
  const [exportError, setExportError] = useState<string | null>(null);
  const [confirmingClear, setConfirmingClear] = useState(false);
  const list = useMemo(() => timeline(history), [history]);
  const visible = useMemo(() => visibleEntries(list, search), [list, search]);
  const selection = upkeepSelection(visible, selected);
  useEffect(() => {
    if (selection !== selected) setSelected(selection);
  }, [selection, selected]);
  const shown = visible.find((e) => e.timestamp === selection) ?? null;
  const client = createCommandClient();
  const now = useMinuteClock();

  const copy = (entry: TranscriptionEntry) =>
    navigator.clipboard.writeText(entry.text).then(
      () => flashCopied(entry.timestamp),
      () => {},
    );
  // The history changes here only once the program has kept the change; a refusal is named.
  const historySaved = () => appStore.getState().setSaveError(["history"], null);
  const historyNotSaved = (what: string) => (error: unknown) =>
    appStore.getState().setSaveError(["history"], `${what}: ${String(error)}`);
  const remove = (entry: TranscriptionEntry) =>
    client.deleteHistoryEntry(entry.timestamp).then(() => {
      historySaved();
      appStore.getState().removeHistoryEntry(entry.timestamp);
    }, historyNotSaved("Not deleted"));
  const clear = () => {
    setConfirmingClear(false);
    client.clearHistory().then(() => {
      historySaved();
      appStore.getState().setHistory([]);
      setSelected(null);
    }, historyNotSaved("Not cleared"));
  };
  const exportAll = () => {
    if (list.length === 0) return;
    setExportError(null);
    downloadText(exportText(list), exportFileName(new Date())).then(
      () => flashExported(true),
      (error) => setExportError(`Export failed: ${String(error)}`),
    );
  };

  return (
    <>
      <SectionCard
        title="History"
        actions={
          <div className="flex items-center gap-2">
            {exported && <span className="text-xs text-bransel-success">Exported</span>}
            {exportError && (
              <span role="alert" className={historyAlert}>
                {exportError}
              </span>
            )}
            <NotSaved on="history" className={historyAlert} />
            <button
              type="button"
              className={action}
              disabled={list.length === 0}
              onClick={() => setConfirmingClear(list.length > 0)}
            >
              Clear
            </button>
            <button type="button" className={action} disabled={list.length === 0} onClick={exportAll}>
              Export
            </button>
          </div>
        }
      >
        <SearchBox value={search} onChange={setSearch} placeholder="Search transcript history" />
        <div className="mt-4">
          {visible.length === 0 ? (
            <EmptyState>
              {list.length === 0 ? "No dictation history yet." : noMatch("No transcript matches", search)}
            </EmptyState>
          ) : (
            <div className="grid gap-4 lg:grid-cols-[320px_1fr]">
              <HistoryList entries={visible} selected={selection} now={now} onSelect={setSelected} />
              {shown && (
                <Detail
                  entry={shown}
                  copied={copied === shown.timestamp}
                  onCopy={() => void copy(shown)}
                  onDelete={() => void remove(shown)}
                />
              )}
            </div>
          )}
        </div>
      </SectionCard>
      {confirmingClear && (
        <ConfirmDialog
          message={clearQuestion}
          confirmLabel="Clear history"
          onConfirm={clear}
          onCancel={() => setConfirmingClear(false)}
        />
      )}
    </>
  );
}

export function WorkspacePage() {
  const s = useAppFields(...speechFields, "aiCleanup", "toneMode", "hotkey");
  const { handleCleanupToggle, cleanupStarting, llmDownloaded } = useCleanupToggleController();
  const cleanup = useCleanupState(cleanupStarting);
  const cleanupFailure = useCleanupFailure(cleanupStarting);
  const language = languageOptions.find((l) => l.id === s.language);
  const gujarati = s.language === "gujarati";
  const go = (page: "dictionary" | "snippets" | "settings") => () => appStore.getState().setSettingsPage(page);

  return (
    <div className="space-y-6 pb-10">
      <PageHeader
        chipIcon={<Sparkles size={12} />}
        chip="Bransel Flow"
        title="Workspace"
        line="Recent dictation, quick controls, and setup status."
        actions={
          <>
            <Button variant="secondary" onClick={go("dictionary")}>
              <BookOpen size={14} />
              Dictionary
            </Button>
            <Button variant="secondary" onClick={go("snippets")}>
              <Zap size={14} />
              Snippets
            </Button>
            <Button variant="secondary" onClick={go("settings")}>
              <Settings size={14} />
              Settings
            </Button>
          </>
        }
      />
      <div className="grid gap-6 xl:grid-cols-[1.2fr_0.8fr]">
        <SectionCard title="Status">
          <div className="grid gap-3 md:grid-cols-3">
            <Tile
              caption="Speech"
              value={speechWord(s)}
              sub={gujarati ? s.indicEngineMessage : language?.label}
              look="border-accent-line-soft from-accent-wash"
            />
            <Tile
              caption="Cleanup"
              value={cleanupWords[cleanup]}
              sub={cleanupFailure ?? undefined}
              look="border-info-line from-info-wash"
            />
            <SessionsTile />
          </div>
          <div className="mt-3 rounded-[20px] border border-line p-4">
            <p className="text-[11px] font-semibold uppercase tracking-[0.16em] text-bransel-stone-500">Hotkey</p>
            <div className="mt-2 flex flex-wrap gap-1.5">
              {hotkeyLabels(s.hotkey, desktopOf()).map((label, i) => (
                <KeyChip key={i} keyLabel={label} />
              ))}
            </div>
          </div>
        </SectionCard>
        <SectionCard title="Quick Controls">
          <div className="space-y-3">
            <div className="rounded-2xl border border-line p-4">
              <p className="text-sm font-semibold text-ink-body">Language</p>
              <p className="mb-2 text-xs text-bransel-stone-500">
                {language?.description ?? "Choose the active dictation route"}
              </p>
              <SelectMenu
                options={languageOptions.map((l) => ({ value: l.id, label: l.label }))}
                value={s.language}
                onChange={(language) => appStore.getState().updateSettings({ language })}
              />
              <NotSaved on="language" className={quickAlert} />
            </div>
            <div className="flex items-center justify-between gap-3 rounded-2xl border border-line p-4">
              <div>
                <p className="text-sm font-semibold text-ink-body">Smart Cleanup</p>
                <p className="text-xs text-bransel-stone-500" data-testid="cleanup-line" data-state={cleanup}>
                  {cleanupLines[cleanup]}
                </p>
                {cleanupFailure && (
                  <p className="text-xs text-bransel-amber-600" data-testid="cleanup-error">
                    {cleanupFailure}
                  </p>
                )}
                <NotSaved on="aiCleanup" className={quickAlert} />
              </div>
              <ToggleSwitch
                checked={s.aiCleanup}
                disabled={cleanupStarting}
                onChange={handleCleanupToggle}
                aria-label="Smart Cleanup"
              />
            </div>
            {s.aiCleanup && (
              <div className="rounded-2xl border border-line p-4">
                <p className="mb-2 text-[11px] font-semibold uppercase tracking-[0.16em] text-bransel-stone-500">
                  Output mode
                </p>
                <SelectMenu
                  options={toneModes.map((t) => ({ value: t.id, label: t.label }))}
                  value={s.toneMode}
                  onChange={(toneMode) => appStore.getState().updateSettings({ toneMode: String(toneMode) })}
                />
                <NotSaved on="toneMode" className={quickAlert} />
              </div>
            )}
            <div
              className="rounded-2xl border border-dashed border-accent-line p-4 text-sm text-ink-muted"
              data-testid="hint"
            >
              {hintText({ ...s, llmDownloaded })}
            </div>
          </div>
        </SectionCard>
      </div>
      <HistorySection />
    </div>
  );
}
