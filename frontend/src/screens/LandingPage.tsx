import { useState } from "react";
import { ArrowRight, Check, Code2, Layers, Mic, ShieldCheck, Sparkles, Stethoscope, Workflow } from "lucide-react";
import { cx } from "../kit";

const badges = [
  "Enterprise-ready",
  "EHR-integrated",
  "Medical-grade dictation",
  "Same-device local API",
  "Clinician-first workflows",
];

export const codeSamples: Record<"curl" | "javascript" | "python", string> = {
  curl: [
    "curl -X POST http://127.0.0.1:8765/v1/transcribe \\",
    '  -H "Content-Type: application/json" \\',
    `  -d '{"audioPath": "/tmp/visit.wav", "template": "soap"}'`,
  ].join("\n"),
  javascript: [
    'const response = await fetch("http://127.0.0.1:8765/v1/transcribe", {',
    '  method: "POST",',
    '  headers: { "Content-Type": "application/json" },',
    '  body: JSON.stringify({ audioPath: "/tmp/visit.wav", template: "soap" }),',
    "});",
    "const note = await response.json();",
  ].join("\n"),
  python: [
    "import requests",
    "",
    "note = requests.post(",
    '    "http://127.0.0.1:8765/v1/transcribe",',
    '    json={"audioPath": "/tmp/visit.wav", "template": "soap"},',
    ").json()",
  ].join("\n"),
};

type Tab = keyof typeof codeSamples;

function Card({ icon, title, text }: { icon: React.ReactNode; title: string; text: string }) {
  return (
    <div className="rounded-2xl border border-slate-200 bg-white p-6 shadow-sm">
      <div className="mb-4 flex h-10 w-10 items-center justify-center rounded-xl bg-ink text-white">{icon}</div>
      <h3 className="font-display text-lg font-semibold text-ink">{title}</h3>
      <p className="mt-2 text-sm leading-6 text-slate-600">{text}</p>
    </div>
  );
}

function Section({
  id,
  caption,
  title,
  text,
  children,
  dark = false,
}: {
  id: string;
  caption: string;
  title: string;
  text: string;
  children: React.ReactNode;
  dark?: boolean;
}) {
  return (
    <section id={id} className={dark ? "bg-ink py-20 text-white" : "py-20"}>
      <div className="mx-auto max-w-6xl px-6">
        <p className={`text-xs font-semibold uppercase tracking-widest ${dark ? "text-sky-300" : "text-sky-700"}`}>
          {caption}
        </p>
        <h2 className="mt-3 font-display text-3xl font-bold">{title}</h2>
        <p className={`mt-4 max-w-2xl ${dark ? "text-slate-300" : "text-slate-600"}`}>{text}</p>
        <div className="mt-10">{children}</div>
      </div>
    </section>
  );
}

/** The page shown when index.html is opened outside the program's windows. */
export function LandingPage() {
  const [tab, setTab] = useState<Tab>("javascript");
  return (
    <div className="min-h-full overflow-auto bg-canvas text-ink" data-screen="LandingPage">
      <div
        className={cx(
          "pointer-events-none absolute inset-x-0 top-0 h-96",
          "bg-gradient-to-b from-sky-200/50 to-transparent",
        )}
      />
      <header className="sticky top-0 z-10 border-b border-white/60 bg-white/70 backdrop-blur">
        <div className="mx-auto flex max-w-6xl items-center justify-between px-6 py-4">
          <div className="flex items-center gap-3">
            <div className="flex h-10 w-10 items-center justify-center rounded-xl bg-ink text-white">
              <Mic size={18} />
            </div>
            <div>
              <p className="font-display font-bold">Bransel Flow</p>
              <p className="text-[10px] font-semibold uppercase tracking-widest text-slate-500">
                Clinical speech platform
              </p>
            </div>
          </div>
          <nav className="hidden gap-8 text-sm text-slate-600 lg:flex">
            <a href="#platform">Platform</a>
            <a href="#developers">Developers</a>
            <a href="#assistant">Application</a>
            <a href="#integrations">Integrations</a>
          </nav>
          <div className="flex items-center gap-4">
            <a href="?mode=app" className="hidden text-sm font-medium sm:inline">
              Preview app
            </a>
            <button className="flex items-center gap-2 rounded-full bg-ink px-4 py-2 text-sm font-semibold text-white">
              Talk to sales <ArrowRight size={14} />
            </button>
          </div>
        </div>
      </header>

      <main className="relative">
        <section className="mx-auto grid max-w-6xl gap-12 px-6 py-20 lg:grid-cols-2">
          <div>
            <p
              className={cx(
                "inline-flex items-center gap-2 rounded-full bg-white px-3",
                "py-1 text-xs font-semibold text-sky-700 shadow-sm",
              )}
            >
              <Sparkles size={12} /> Speech that becomes the chart
            </p>
            <h1 className="mt-6 font-display text-5xl font-bold leading-tight">Dictate the visit. Ship the note.</h1>
            <p className="mt-6 text-lg text-slate-600">
              Clinicians speak naturally; the platform listens on the device, structures what matters and hands a ready
              note to the record system.
            </p>
            <div className="mt-8 flex flex-wrap gap-3">
              <button className="rounded-full bg-ink px-5 py-3 text-sm font-semibold text-white">Get API access</button>
              <a
                href="#developers"
                className="rounded-full border border-slate-200 bg-white px-5 py-3 text-sm font-semibold"
              >
                See developer workflow
              </a>
            </div>
            <ul className="mt-10 grid grid-cols-2 gap-3 text-sm">
              {badges.map((b) => (
                <li key={b} className="flex items-center gap-2">
                  <Check size={14} className="text-emerald-600" /> {b}
                </li>
              ))}
            </ul>
          </div>
          <div className="overflow-hidden rounded-3xl bg-white shadow-xl">
            <div className="flex items-center justify-between bg-ink px-6 py-4 text-white">
              <div>
                <p className="text-xs text-slate-300">Bransel Flow session</p>
                <p className="font-semibold">Follow-up visit, hypertension</p>
              </div>
              <span className="flex items-center gap-2 rounded-full bg-white/10 px-3 py-1 text-xs">
                <span className="h-2 w-2 rounded-full bg-emerald-400" /> Local EHR connected
              </span>
            </div>
            <div className="space-y-5 p-6 text-sm">
              <div>
                <p className="text-xs font-semibold uppercase text-slate-500">Live transcript</p>
                <p className="mt-2 text-slate-700">Patient reports the headaches have eased since the dose change.</p>
                <p className="mt-1 text-slate-700">Blood pressure today one thirty-two over eighty-four.</p>
                <p className="mt-2 rounded-lg bg-sky-50 px-3 py-2 font-medium text-sky-800">
                  Command: add to plan, recheck in four weeks
                </p>
              </div>
              <div>
                <p className="text-xs font-semibold uppercase text-slate-500">Extracted clinical facts</p>
                <ul className="mt-2 list-disc pl-5 text-slate-700">
                  <li>BP 132/84</li>
                  <li>Headaches improved</li>
                  <li>Follow-up in 4 weeks</li>
                </ul>
              </div>
              <div className="rounded-xl border border-slate-200 p-4">
                <p className="text-xs font-semibold uppercase text-slate-500">EHR-ready note</p>
                <p className="mt-2 text-slate-700">
                  A: Hypertension, improving on current therapy. P: Continue, recheck in 4 weeks.
                </p>
                <div className="mt-3 flex gap-2">
                  <button className="rounded-full bg-ink px-4 py-2 text-xs font-semibold text-white">
                    Push to EHR
                  </button>
                  <button className="rounded-full border border-slate-200 px-4 py-2 text-xs font-semibold">
                    Copy note
                  </button>
                </div>
              </div>
            </div>
          </div>
        </section>

        <Section
          id="platform"
          caption="Platform"
          title="One voice layer for every encounter"
          text="From quick dictation to full ambient notes, the same engine runs on the clinician's own workstation."
        >
          <div className="grid gap-6 md:grid-cols-3">
            <Card
              icon={<Mic size={18} />}
              title="Real-time dictation"
              text="Hold a key, speak, and the words land where the cursor is."
            />
            <Card
              icon={<Stethoscope size={18} />}
              title="Ambient workflow"
              text="Conversations become structured drafts for review."
            />
            <Card
              icon={<Layers size={18} />}
              title="Embeddable for EHRs"
              text="A local interface that record systems can call."
            />
          </div>
        </Section>

        <Section
          id="developers"
          dark
          caption="Developers"
          title="Build on the device, not the cloud"
          text="Call a local transcription interface from any language on the same workstation."
        >
          <div className="grid gap-8 lg:grid-cols-2">
            <div className="rounded-2xl bg-white/5 p-6">
              <Code2 size={20} className="text-sky-300" />
              <h3 className="mt-3 font-display text-lg font-semibold">Local integration API</h3>
              <p className="mt-2 text-sm text-slate-300">
                Send audio, receive a structured note. Nothing leaves the machine.
              </p>
            </div>
            <div className="rounded-2xl bg-black/40 p-4">
              <div className="flex gap-2" role="tablist">
                {(Object.keys(codeSamples) as Tab[]).map((t) => (
                  <button
                    key={t}
                    role="tab"
                    aria-selected={t === tab}
                    onClick={() => setTab(t)}
                    className={cx(
                      "rounded-full px-3 py-1 text-xs font-semibold",
                      t === tab ? "bg-sky-200 text-ink" : "text-slate-300",
                    )}
                  >
                    {t}
                  </button>
                ))}
              </div>
              <pre
                className="mt-4 whitespace-pre-wrap break-words font-mono text-xs leading-5 text-slate-100"
                data-sample={tab}
              >
                {codeSamples[tab]}
              </pre>
              <div className="mt-4 flex flex-wrap gap-2 text-xs">
                <span className="rounded-full bg-white/10 px-3 py-1">Hospital workstation friendly</span>
                <span className="rounded-full bg-white/10 px-3 py-1">API + app + admin workflow</span>
              </div>
            </div>
          </div>
        </Section>

        <Section
          id="assistant"
          caption="Application"
          title="An assistant that stays out of the way"
          text="It listens when asked, structures what it hears, and hands the result to the systems already in use."
        >
          <div className="grid gap-6 md:grid-cols-3">
            <Card icon={<Mic size={18} />} title="Listen" text="Push-to-talk or ambient capture on the workstation." />
            <Card
              icon={<Workflow size={18} />}
              title="Structure"
              text="Facts, orders and plans pulled into the right sections."
            />
            <Card
              icon={<Layers size={18} />}
              title="Integrate"
              text="Drafts delivered to the record system for sign-off."
            />
          </div>
        </Section>

        <section id="integrations" className="mx-auto max-w-6xl px-6 pb-20">
          <div className="rounded-3xl bg-gradient-to-r from-ink to-sky-700 p-10 text-white">
            <p className="text-xs font-semibold uppercase tracking-widest text-sky-200">Integrations and security</p>
            <h2 className="mt-3 font-display text-3xl font-bold">Private by design</h2>
            <div className="mt-8 grid gap-6 md:grid-cols-2">
              <div className="rounded-2xl bg-white/10 p-6">
                <ShieldCheck size={18} />
                <h3 className="mt-2 font-semibold">Local API</h3>
                <p className="mt-1 text-sm text-sky-100">Audio and text stay on the device.</p>
              </div>
              <div className="rounded-2xl bg-white/10 p-6">
                <Layers size={18} />
                <h3 className="mt-2 font-semibold">Deployment</h3>
                <p className="mt-1 text-sm text-sky-100">Installed per workstation, managed centrally.</p>
              </div>
            </div>
          </div>
        </section>
      </main>
    </div>
  );
}
