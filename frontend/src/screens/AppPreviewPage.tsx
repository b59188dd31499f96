import { Mic } from "lucide-react";
import { cx } from "../kit";

const menu = ["Workspace", "Sessions", "Templates", "Integrations"];
const recent = [
  ["Chest pain follow-up", "2 minutes ago", "SOAP note"],
  ["Post-op review", "18 minutes ago", "Discharge summary"],
  ["Telehealth medication review", "48 minutes ago", "Progress note"],
];
const facts = [
  "Chest pain resolved",
  "ECG unchanged",
  "Troponin negative",
  "Continue aspirin",
  "Cardiology review in 3 months",
];

/** A static picture of the clinician workspace, shown for "?mode=app" outside the program's windows. */
export function AppPreviewPage() {
  return (
    <div className="flex min-h-full items-center justify-center bg-canvas-preview p-6" data-screen="AppPreviewPage">
      <div
        className={cx(
          "flex h-[calc(100vh-3rem)] w-full max-w-[1600px] overflow-hidden",
          "rounded-[2rem] bg-white shadow-2xl",
        )}
      >
        <aside className="flex w-[270px] shrink-0 flex-col gap-6 bg-ink-deep p-5 text-white">
          <div className="flex items-center gap-3">
            <div className="flex h-10 w-10 items-center justify-center rounded-xl bg-white/10">
              <Mic size={18} />
            </div>
            <div>
              <p className="font-display font-bold">Bransel Flow</p>
              <p className="text-xs text-slate-400">Application preview</p>
            </div>
          </div>
          <div className="rounded-2xl bg-white/5 p-4">
            <p className="text-xs uppercase text-slate-400">Current session</p>
            <p className="mt-1 font-semibold">Cardiology follow-up</p>
            <p className="mt-2 flex items-center gap-2 text-xs text-slate-300">
              <span className="h-2 w-2 rounded-full bg-emerald-400" />
              Recording and connected
            </p>
          </div>
          <nav className="flex flex-col gap-1 text-sm">
            {menu.map((m, i) => (
              <span
                key={m}
                className={`rounded-xl px-3 py-2 ${i === 0 ? "bg-white/10 font-semibold" : "text-slate-300"}`}
              >
                {m}
              </span>
            ))}
          </nav>
          <div>
            <p className="text-xs uppercase text-slate-400">Recent sessions</p>
            <div className="mt-2 flex flex-col gap-2">
              {recent.map(([title, when, kind]) => (
                <div key={title} className="rounded-xl bg-white/5 p-3 text-xs">
                  <p className="font-semibold text-white">{title}</p>
                  <p className="text-slate-400">
                    {when} · {kind}
                  </p>
                </div>
              ))}
            </div>
          </div>
        </aside>
        <main className="flex flex-1 flex-col overflow-auto p-8">
          <header className="flex items-center justify-between">
            <div>
              <p className="text-xs font-semibold uppercase tracking-widest text-sky-700">Clinician workspace</p>
              <h1 className="mt-1 font-display text-3xl font-bold text-ink">Cardiology follow-up</h1>
            </div>
            <button className="flex items-center gap-2 rounded-full bg-ink px-5 py-3 text-sm font-semibold text-white">
              <Mic size={16} />
              Hold to dictate
            </button>
          </header>
          <div className="mt-8 grid flex-1 gap-6 lg:grid-cols-[1fr_360px]">
            <section className="rounded-2xl border border-slate-200 p-6">
              <div className="flex items-center justify-between">
                <div>
                  <p className="font-semibold text-ink">Transcript</p>
                  <p className="text-xs text-slate-500">Real-time dictation stream</p>
                </div>
                <span className="rounded-full bg-emerald-50 px-3 py-1 text-xs font-semibold text-emerald-700">
                  Connected to local API
                </span>
              </div>
              <div className="mt-4 space-y-3 text-sm leading-6 text-slate-700">
                <p>The patient returns three weeks after an episode of chest pain at rest.</p>
                <p>No further episodes since the last visit; exercise tolerance is back to normal.</p>
                <p className="rounded-lg bg-sky-50 px-3 py-2 font-medium text-sky-800">
                  Command: insert vitals from today
                </p>
                <p>Plan to continue aspirin and review again in three months.</p>
              </div>
            </section>
            <div className="flex flex-col gap-4">
              <section className="rounded-2xl border border-slate-200 p-5">
                <p className="font-semibold text-ink">Extracted facts</p>
                <ul className="mt-2 list-disc pl-5 text-sm text-slate-700">
                  {facts.map((f) => (
                    <li key={f}>{f}</li>
                  ))}
                </ul>
              </section>
              <section className="rounded-2xl border border-slate-200 p-5">
                <p className="font-semibold text-ink">EHR-ready output</p>
                <p className="mt-2 text-sm text-slate-700">
                  Chest pain resolved; ECG unchanged. Continue aspirin. Review in 3 months.
                </p>
                <div className="mt-3 flex gap-2">
                  <button className="rounded-full bg-ink px-4 py-2 text-xs font-semibold text-white">
                    Push to EHR
                  </button>
                  <button className="rounded-full border border-slate-200 px-4 py-2 text-xs font-semibold">
                    Copy note
                  </button>
                </div>
              </section>
              <div className="grid grid-cols-2 gap-4">
                <div className="rounded-2xl bg-slate-50 p-4 text-xs">
                  <p className="font-semibold">Specialty mode</p>
                  <p className="mt-1 text-slate-600">Cardiology templates on.</p>
                </div>
                <div className="rounded-2xl bg-slate-50 p-4 text-xs">
                  <p className="font-semibold">Handoff</p>
                  <p className="mt-1 text-slate-600">Draft ready for sign-off.</p>
                </div>
              </div>
            </div>
          </div>
        </main>
      </div>
    </div>
  );
}
