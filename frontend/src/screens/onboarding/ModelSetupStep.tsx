import { CircleCheck } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { createCommandClient } from "../../commands/client";
import { Button, cx } from "../../kit";
import { appStore, useAppStore } from "../../store/appStore";
import { cleanupModelCard, languageOptions, speechModels } from "../../store/constants";
import {
  formatElapsed,
  initialSetupView,
  phaseRestartsClock,
  phaseTimed,
  runModelSetup,
  setupStatusText,
  type SetupPhase,
  type SetupView,
} from "./modelSetup";

export const autoAdvanceMs = 2000;

function useElapsed(phase: SetupPhase): number {
  const [elapsed, setElapsed] = useState(0);
  const previous = useRef<SetupPhase | null>(null);
  useEffect(() => {
    if (phaseRestartsClock(phase, previous.current)) setElapsed(0);
    previous.current = phase;
    if (!phaseTimed(phase)) return;
    const timer = setInterval(() => setElapsed((s) => s + 1), 1000);
    return () => clearInterval(timer);
  }, [phase]);
  return elapsed;
}

export function ModelSetupStep({ onNext }: { onNext: () => void }) {
  const language = useAppStore((s) => s.language);
  const model = useAppStore((s) => s.model);
  const english = language === "english";
  const [view, setView] = useState<SetupView>(initialSetupView);
  const started = useRef(false);
  const live = useRef(true);
  const elapsed = useElapsed(view.phase);

  const run = useCallback(() => {
    void runModelSetup({
      client: createCommandClient(),
      store: appStore,
      update: (patch) => live.current && setView((v) => ({ ...v, ...patch })),
      setTimer: (fn, ms) => setTimeout(fn, ms),
      clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    });
  }, []);
  // Retry runs the setup again from here: the steps already done are skipped, the failed one is retried.
  const retry = () => {
    setView(initialSetupView);
    run();
  };

  useEffect(() => {
    live.current = true;
    if (!started.current) {
      started.current = true;
      run();
    }
    return () => {
      live.current = false;
    };
  }, [run]);

  useEffect(() => {
    if (view.phase !== "complete") return;
    const timer = setTimeout(onNext, autoAdvanceMs);
    return () => clearTimeout(timer);
  }, [view.phase, onNext]);

  if (view.phase === "complete") {
    return (
      <div>
        <div className="flex items-center gap-2">
          <CircleCheck size={20} className="text-bransel-success" />
          <h2 className="font-display text-2xl font-extrabold text-bransel-stone-900">All models ready</h2>
        </div>
        <p className="mt-2 text-sm text-bransel-stone-500">One more optional step...</p>
        <Button size="onboarding" className="mt-8" onClick={onNext}>
          Continue
        </Button>
      </div>
    );
  }

  const speech = english
    ? speechModels.find((m) => m.id === model)
    : { name: languageOptions.find((l) => l.id === language)?.label ?? language, size: "Dev runtime" };
  const busy = ["checking", "stt", "llm", "llm-starting"].includes(view.phase);

  return (
    <div>
      <h2 className="font-display text-2xl font-extrabold text-bransel-stone-900">Download Models</h2>
      <div className="mt-6 space-y-3 rounded-xl border border-card-border bg-white p-4">
        <div className="flex items-center justify-between gap-4 text-sm">
          <span className="font-mono text-bransel-stone-700">{speech?.name ?? model}</span>
          <span className="shrink-0 text-bransel-stone-400">{speech?.size ?? ""}</span>
        </div>
        <div className="flex items-center justify-between gap-4 text-sm">
          <span className="font-mono text-bransel-stone-700">
            {cleanupModelCard.displayName} ({cleanupModelCard.name})
          </span>
          <span className="shrink-0 text-bransel-stone-400">{cleanupModelCard.friendlySize}</span>
        </div>
      </div>
      <p className="mt-3 text-xs text-bransel-stone-500">
        {english
          ? "One-time download, everything runs on your device"
          : "Gujarati mode uses an experimental local IndicConformer runtime. " +
            "English model download stays optional while Gujarati is selected."}
      </p>
      {view.phase !== "error" && (
        <div className="mt-6">
          <div className="relative h-2 overflow-hidden rounded-full bg-bransel-stone-200">
            <div
              data-testid="progress"
              data-failed={view.cleanupFailed || undefined}
              className={`relative h-full overflow-hidden rounded-full transition-[width] duration-300 ${
                view.cleanupFailed ? "bg-bransel-error" : "bg-bransel-amber-400"
              }`}
              style={{ width: `${view.cleanupFailed ? 100 : view.progress}%` }}
            >
              {!view.cleanupFailed && (
                <div
                  className={cx(
                    "absolute inset-0 animate-shimmer bg-gradient-to-r",
                    "from-transparent via-white/50 to-transparent",
                  )}
                />
              )}
            </div>
          </div>
          <div className="mt-2 flex justify-between text-xs text-bransel-stone-500">
            <span data-testid="setup-status">{setupStatusText(view, english)}</span>
            {phaseTimed(view.phase) && <span>{formatElapsed(elapsed)}</span>}
          </div>
        </div>
      )}
      {view.phase === "error" && (
        <div className="mt-6 rounded-xl border border-red-200 bg-red-50 p-4">
          <p className="text-sm text-bransel-error">{view.error}</p>
          <div className="mt-3 flex items-center gap-4">
            <Button onClick={retry}>Retry</Button>
            <button type="button" className="text-sm text-bransel-stone-500 underline" onClick={onNext}>
              Skip
            </button>
          </div>
        </div>
      )}
      <div className="mt-8">
        {busy && (
          <Button size="onboarding" disabled>
            Preparing models...
          </Button>
        )}
        {view.phase === "stt-done" && view.cleanupFailed && (
          <>
            <p className="mb-3 text-sm font-medium text-bransel-success">Basic transcription is ready!</p>
            {view.cleanupError && <p className="mb-3 text-sm text-bransel-error">{view.cleanupError}</p>}
            <div className="flex items-center gap-4">
              <Button size="onboarding" onClick={onNext}>
                Start using Bransel Flow
              </Button>
              <button type="button" className="text-sm text-bransel-stone-500 underline" onClick={retry}>
                Retry
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
