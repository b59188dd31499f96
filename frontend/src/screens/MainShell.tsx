import { BookOpen, Check, House, Mail, Settings, Zap, type LucideIcon } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, type ReactNode } from "react";
import { subscribe } from "../bridge";
import { AppLogo, cx, KeyChip, WindowControls } from "../kit";
import { cleanupTones, cleanupWords } from "./cleanupStatus";
import { useCleanupFailure, useCleanupState } from "./cleanupToggle";
import { appStore, useAppFields, useAppStore, type AppState } from "../store/appStore";
import { languageOptions } from "../store/constants";
import type { SettingsPage as PageId } from "../store/types";
import { AboutDialog, useAppVersion } from "./AboutDialog";
import { supportEmail } from "./brand";
import { hotkeyLabels } from "./hotkey/keys";
import { DictionaryPage, SnippetsPage } from "./pages/ListPages";
import { SettingsPage } from "./pages/settings/SettingsPage";
import { WorkspacePage } from "./pages/WorkspacePage";
import { badgeText, speechFields, statusCard } from "./pages/workspace";
import { desktopOf } from "../kit/desktop";

export const savedToastMs = 1500;

const navy = "bg-gradient-to-b from-panel-dark-top to-panel-dark-bottom";

function TitleStrip({ mac }: { mac: boolean }) {
  if (mac)
    return (
      <div data-drag-region className={`h-[34px] shrink-0 border-b border-white/5 ${navy} [-webkit-app-region:drag]`} />
    );
  return (
    <div data-drag-region className={`relative flex h-10 shrink-0 items-center border-b border-white/5 pl-4 ${navy}`}>
      <div className="pointer-events-none absolute left-0 top-0 h-10 w-64 bg-glow-title-strip" />
      <AppLogo size={18} />
      <span className="ml-2 font-display text-[15px] font-black text-white">Bransel Flow</span>
      <div className="ml-auto h-full">
        <WindowControls tone="dark" />
      </div>
    </div>
  );
}

// The counts the sidebar shows beside its pages, each read by its own entry, so that a new dictation
// draws that badge again and not the whole shell.
const historyCount = (s: AppState) => s.history.length;
const dictionaryCount = (s: AppState) => s.dictionary.length;
const snippetCount = (s: AppState) => s.snippets.length;

function NavEntry(props: {
  id: PageId;
  label: string;
  icon: LucideIcon;
  active: boolean;
  count?: (s: AppState) => number;
}) {
  const Icon = props.icon;
  const badge = useAppStore((s) => (props.count ? badgeText(props.count(s)) : null));
  return (
    <button
      type="button"
      aria-current={props.active ? "page" : undefined}
      onClick={() => appStore.getState().setSettingsPage(props.id)}
      className={`relative flex h-9 w-full items-center gap-3 rounded-xl px-3 text-sm transition-colors ${
        props.active
          ? "bg-gradient-to-r from-bransel-yellow/25 to-white/[0.06] font-semibold text-white shadow-nav-active"
          : "text-white/40 hover:text-white/80"
      }`}
    >
      {props.active && (
        <span className="absolute left-0 top-1/2 h-4 w-[3px] -translate-y-1/2 rounded-full bg-bransel-yellow" />
      )}
      <Icon size={16} className={props.active ? "text-bransel-yellow" : ""} />
      <span className="flex-1 text-left">{props.label}</span>
      {badge && (
        <span
          data-testid={`badge-${props.id}`}
          className={`min-w-[24px] rounded-full px-1.5 py-0.5 text-center text-[10px] font-semibold ${
            props.active ? "bg-white/20 text-white" : "bg-white/10 text-white/60"
          }`}
        >
          {badge}
        </span>
      )}
    </button>
  );
}

function StatusPanel() {
  const s = useAppFields(...speechFields);
  const card = statusCard({ ...s, languageLabel: languageOptions.find((l) => l.id === s.language)?.label ?? null });
  const speechColour = { ready: "text-emerald-400", starting: "text-sky-400", setup: "text-amber-400" }[card.tone];
  const cleanup = useCleanupState();
  const cleanupFailure = useCleanupFailure();
  const cleanupColour = {
    good: "text-emerald-400",
    waiting: "text-sky-400",
    missing: "text-amber-400",
    quiet: "text-white/50",
  }[cleanupTones[cleanup]];
  return (
    <div className="mt-4 rounded-2xl border border-white/10 bg-white/[0.06] p-3 shadow-nav-card">
      <p className="text-[10px] font-semibold uppercase tracking-[0.16em] text-white/40">Status</p>
      <p className="mt-1 text-sm font-semibold text-white" data-testid="status-title">
        {card.title}
      </p>
      <p className="truncate text-xs text-white/50">{card.detail}</p>
      <div className="mt-3 space-y-1 text-xs">
        <div className="flex justify-between">
          <span className="text-white/50">Speech</span>
          <span className={`font-semibold ${speechColour}`} data-testid="status-speech">
            {card.speech}
          </span>
        </div>
        <div className="flex justify-between">
          <span className="text-white/50">Cleanup</span>
          <span
            className={`font-semibold ${cleanupColour}`}
            data-testid="status-cleanup"
            data-state={cleanup}
            title={cleanupFailure ?? undefined}
          >
            {cleanupWords[cleanup]}
          </span>
        </div>
      </div>
    </div>
  );
}

const pages: Record<PageId, () => ReactNode> = {
  home: () => <WorkspacePage />,
  dictionary: () => <DictionaryPage />,
  snippets: () => <SnippetsPage />,
  settings: () => <SettingsPage />,
};

function useSavedToast(): boolean {
  const saved = useAppStore((s) => s.settingsSaved);
  useEffect(() => {
    if (!saved) return;
    const timer = setTimeout(() => appStore.getState().setSettingsSaved(false), savedToastMs);
    return () => clearTimeout(timer);
  }, [saved]);
  return saved;
}

export function MainShell() {
  const desktop = desktopOf();
  const mac = desktop === "mac";
  const page = useAppStore((s) => s.settingsPage);
  const hotkey = useAppStore((s) => s.hotkey);
  const version = useAppVersion();
  const saved = useSavedToast();
  useEffect(() => subscribe("check-for-updates", () => appStore.getState().setAboutModalOpen(true)), []);
  const known = Object.hasOwn(pages, page);
  const current = known ? page : "home";
  // The page area keeps its scroll offset across pages; every page opens at its top.
  const area = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    if (area.current) area.current.scrollTop = 0;
  }, [page]);

  return (
    <div data-screen="MainShell" className="no-select flex h-screen w-full flex-col overflow-hidden">
      <TitleStrip mac={mac} />
      <div className="flex min-h-0 flex-1">
        <aside className={`relative flex w-[248px] shrink-0 flex-col overflow-hidden px-3 py-[18px] ${navy}`}>
          <div className="pointer-events-none absolute -left-16 -top-16 h-48 w-48 rounded-full bg-glow-sidebar" />
          <div className="relative flex flex-1 flex-col">
            {mac && (
              <div className="flex items-center gap-2">
                <AppLogo size={18} />
                <span className="font-display text-[15px] font-black text-white">Bransel Flow</span>
              </div>
            )}
            <p className={`text-[10px] uppercase tracking-[0.2em] text-white/40 ${mac ? "ml-[26px]" : "ml-1"}`}>
              Local dictation
            </p>
            <StatusPanel />
            <nav className="mt-5 space-y-1">
              <NavEntry
                id="home"
                label="Workspace"
                icon={House}
                active={known && page === "home"}
                count={historyCount}
              />
              <NavEntry
                id="dictionary"
                label="Dictionary"
                icon={BookOpen}
                active={page === "dictionary"}
                count={dictionaryCount}
              />
              <NavEntry id="snippets" label="Snippets" icon={Zap} active={page === "snippets"} count={snippetCount} />
            </nav>
            <div className="mt-auto space-y-3">
              <NavEntry id="settings" label="Settings" icon={Settings} active={page === "settings"} />
              <div className="rounded-2xl border border-white/10 bg-white/[0.05] p-3">
                <p className="text-[10px] font-semibold uppercase tracking-[0.16em] text-white/40">Hotkey</p>
                <p className="text-xs text-white/50">Hold to talk</p>
                <div className="mt-2 flex flex-wrap gap-1">
                  {hotkeyLabels(hotkey, desktop).map((label, i) => (
                    <KeyChip key={i} keyLabel={label} variant="glass" />
                  ))}
                </div>
              </div>
              <div className="flex items-center justify-between px-1">
                <a
                  href={`mailto:${supportEmail}`}
                  target="_blank"
                  rel="noreferrer"
                  className="flex items-center gap-1.5 text-[13px] text-white/50 hover:text-white/80"
                >
                  <Mail size={13} />
                  Support
                </a>
                <button
                  type="button"
                  data-testid="version"
                  className="text-[11px] text-white/25 hover:text-white/50"
                  onClick={() => appStore.getState().setAboutModalOpen(true)}
                >
                  v{version}
                </button>
              </div>
            </div>
          </div>
        </aside>
        <main
          ref={area}
          data-testid="page-area"
          className={cx(
            "relative min-w-0 flex-1 overflow-y-auto overflow-x-hidden",
            "bg-gradient-to-b from-canvas-shell to-canvas px-9 py-8",
          )}
        >
          <div className="pointer-events-none absolute right-0 top-0 h-64 w-64 bg-glow-content" />
          <div className="pointer-events-none absolute left-0 top-0 h-64 w-64 bg-glow-content-cool" />
          <div key={page} data-page={current} className="relative mx-auto max-w-[72rem] animate-fade-in">
            {pages[current]()}
          </div>
        </main>
      </div>
      {saved && (
        <div
          className={cx(
            "fixed bottom-5 right-5 z-[200] flex animate-saved-pop items-center rounded-lg",
            "bg-contrast px-3 py-1.5 text-xs text-white shadow-elevated",
          )}
        >
          <Check size={14} className="text-bransel-success" />
          {" Saved"}
        </div>
      )}
      <AboutDialog />
    </div>
  );
}
