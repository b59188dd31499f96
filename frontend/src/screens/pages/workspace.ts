import type { TranscriptionEntry } from "../../store/types";
import { matchesSearch, wordsText } from "../../kit/text";

/** Newest first (stable), each timestamp text once. */
export function timeline(history: TranscriptionEntry[]): TranscriptionEntry[] {
  const sorted = history
    .map((entry, i) => ({ entry, i, t: Date.parse(entry.timestamp) }))
    .sort((a, b) => b.t - a.t || a.i - b.i)
    .map((x) => x.entry);
  const seen = new Set<string>();
  return sorted.filter((e) => !seen.has(e.timestamp) && (seen.add(e.timestamp), true));
}

export const visibleEntries = (list: TranscriptionEntry[], search: string) =>
  list.filter((e) => matchesSearch(search, e.text));

/** The selected timestamp after the visible list or the selection changed. */
export function upkeepSelection(visible: TranscriptionEntry[], selected: string | null): string | null {
  if (visible.length === 0) return null;
  return visible.some((e) => e.timestamp === selected) ? selected : visible[0].timestamp;
}

// One formatter for every row: toLocaleDateString builds a new one on each call.
const shortDate = new Intl.DateTimeFormat("en-US", { month: "short", day: "numeric" });

export function relativeTime(timestamp: string, now: number): string {
  const time = Date.parse(timestamp);
  const seconds = Math.floor((now - time) / 1000);
  const minutes = Math.floor(seconds / 60);
  const hours = Math.floor(minutes / 60);
  const days = Math.floor(hours / 24);
  if (seconds < 60) return "just now";
  if (minutes < 60) return `${minutes} min ago`;
  if (hours < 24) return `${hours} hour${hours > 1 ? "s" : ""} ago`;
  if (days < 7) return `${days} day${days > 1 ? "s" : ""} ago`;
  return shortDate.format(time);
}

export function durationText(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000 + 0.5));
  if (seconds < 60) return `${seconds}s`;
  const rest = seconds % 60;
  return rest === 0 ? `${Math.floor(seconds / 60)}m` : `${Math.floor(seconds / 60)}m ${rest}s`;
}

export const localDateTime = (timestamp: string) => new Date(timestamp).toLocaleString();

export interface Medication {
  name: string;
  dosage: string;
  form: string;
  frequency: string;
  schedule: string;
  duration: string;
  instructions: string;
}

export interface PrescriptionDraft {
  medications: Medication[];
  advice: string[];
}

const medicationFields = ["name", "dosage", "form", "frequency", "schedule", "duration", "instructions"] as const;

/** The normalised draft when the text is one, else null. */
export function parsePrescription(text: string): PrescriptionDraft | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null) return null;
  const { medications, advice } = value as Record<string, unknown>;
  if (!Array.isArray(medications) || !Array.isArray(advice)) return null;
  const field = (item: unknown, key: string) => {
    const v = typeof item === "object" && item !== null ? (item as Record<string, unknown>)[key] : undefined;
    return typeof v === "string" ? v : "";
  };
  return {
    medications: medications.map(
      (item) => Object.fromEntries(medicationFields.map((k) => [k, field(item, k)])) as unknown as Medication,
    ),
    advice: advice.filter((a): a is string => typeof a === "string"),
  };
}

export function prescriptionSummary(draft: PrescriptionDraft): string {
  const first = draft.medications[0];
  if (!first) return "Prescription draft";
  const joined = [first.name, first.dosage, first.form].filter((v) => v !== "").join(" ") || "Prescription draft";
  return draft.medications.length === 1 ? joined : `${draft.medications.length} medications • ${joined}`;
}

/** The export file's text: every entry of the timeline, newest first. */
export function exportText(entries: TranscriptionEntry[], dateTime: (timestamp: string) => string = localDateTime) {
  return entries.map((e) => `[${dateTime(e.timestamp)}] (${wordsText(e.wordCount)})\n${e.text}\n`).join("\n---\n\n");
}

export const exportFileName = (now: Date) => `bransel-flow-history-${now.toISOString().slice(0, 10)}.txt`;

export interface SpeechState {
  language: string;
  indicDevReady: boolean;
  indicEngineStatus: string;
  modelDownloaded: Record<string, true>;
  model: string;
}

/** The store's fields that the speech status is told from, with the engine's message. */
export const speechFields = [
  "language",
  "indicDevReady",
  "indicEngineStatus",
  "indicEngineMessage",
  "modelDownloaded",
  "model",
] as const;

export function speechReady(s: SpeechState): boolean {
  return s.language === "gujarati"
    ? s.indicDevReady && s.indicEngineStatus === "ready"
    : s.modelDownloaded[s.model] === true;
}

export function speechWord(s: SpeechState): string {
  if (s.language === "gujarati") {
    if (s.indicEngineStatus === "ready") return "Gujarati warm";
    if (s.indicEngineStatus === "starting") return "Starting engine";
    return s.indicDevReady ? "Runtime downloaded" : "Setup needed";
  }
  return speechReady(s) ? "Ready" : "Setup needed";
}

const warmingText =
  "Gujarati runtime is starting in the background. Your first dictation should be faster once it turns warm.";

export function hintText(s: SpeechState & { aiCleanup: boolean; llmDownloaded: boolean; toneMode: string }): string {
  if (s.language === "gujarati") {
    if (s.indicEngineStatus === "ready") return "Gujarati mode is using the warm local IndicConformer runtime.";
    if (s.indicEngineStatus === "starting") return warmingText;
    if (s.indicDevReady)
      return "Gujarati runtime is downloaded. Start the engine in Settings if you want it warm before dictation.";
    return "Prepare the Gujarati runtime in Settings before dictation starts.";
  }
  if (!speechReady(s)) return "Download the speech model in Settings before dictation starts.";
  if (s.aiCleanup && !s.llmDownloaded) return "Download the Smart Cleanup model in Settings to enable polished output.";
  if (s.toneMode === "prescription")
    return (
      "Prescription mode formats dictated medication orders into a structured prescription draft " +
      "without inventing missing details."
    );
  return "The workspace is using live data from your local app state.";
}

/** Sidebar badge: nothing for 0 or less, "99+" above 99. */
export function badgeText(n: number): string | null {
  if (n <= 0) return null;
  return n > 99 ? "99+" : String(n);
}

export interface StatusCard {
  title: string;
  detail: string;
  speech: string;
  tone: "ready" | "starting" | "setup";
}

export function statusCard(s: SpeechState & { indicEngineMessage: string; languageLabel: string | null }): StatusCard {
  const ready = speechReady(s);
  const tone = ready ? "ready" : s.indicEngineStatus === "starting" ? "starting" : "setup";
  if (s.language === "gujarati") {
    const detail = s.indicEngineMessage;
    if (s.indicEngineStatus === "ready") return { title: "Gujarati engine warm", detail, speech: "Warm", tone };
    if (s.indicEngineStatus === "starting")
      return { title: "Starting Gujarati engine", detail, speech: "Starting", tone };
    if (s.indicDevReady) return { title: "Gujarati runtime downloaded", detail, speech: "Downloaded", tone };
    return { title: "Finish Gujarati setup", detail, speech: "Setup", tone };
  }
  const detail = s.languageLabel ?? "Speech path";
  return ready
    ? { title: "Ready to dictate", detail, speech: "Ready", tone }
    : { title: "Finish speech setup", detail, speech: "Setup", tone };
}
