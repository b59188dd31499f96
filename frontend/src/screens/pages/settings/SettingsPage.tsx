import { useEffect, useRef, useState } from "react";
import { createCommandClient } from "../../../commands/client";
import {
  Button,
  cardSurface,
  cleanupTones,
  cleanupWords,
  cx,
  KeyChip,
  KeyChips,
  Row,
  Section,
  SegmentedControl,
  SelectMenu,
  ToggleSwitch,
  useCleanupState,
  useCleanupToggleController,
} from "../../../kit";
import { appStore, useAppFields, useAppStore } from "../../../store/appStore";
import {
  cleanupModelCard,
  downloadErrorText,
  languageOptions,
  llmDownloadErrorText,
  speechModels,
  toneModes,
} from "../../../store/constants";
import type { AudioDevice } from "../../../store/types";
import { supportEmail } from "../../brand";
import { useHotkeyCapture } from "../../hotkey/capture";
import { hotkeyLabels } from "../../hotkey/keys";
import { desktopOf, openAccessibilitySettings } from "../../platform";
import {
  downloadFailedText,
  gujaratiFailedText,
  hotkeyDescription,
  levelWidth,
  micTestLabel,
  retentionOptions,
  sessionLines,
  type MicTestPhase,
} from "./texts";

export const levelPollMs = 67;
export const accessibilityPollMs = 1500;

const dot = (colour: string, pulse = false) => (
  <span className={`inline-block h-2 w-2 rounded-full ${colour} ${pulse ? "animate-pulse" : ""}`} />
);
const dark = "rounded-lg bg-contrast px-3 py-1.5 text-xs font-medium text-white disabled:opacity-40";
const link = cx(
  "text-xs text-bransel-info hover:underline disabled:cursor-default",
  "disabled:text-bransel-stone-400 disabled:no-underline",
);

function Bar({ percent }: { percent: number }) {
  return (
    <div className="mt-2 flex items-center gap-2">
      <div className="h-1 w-40 overflow-hidden rounded-full bg-bransel-stone-200">
        <div className="h-full bg-bransel-amber-400" style={{ width: `${percent}%` }} />
      </div>
      <span className="text-[11px] text-bransel-stone-500">{percent}%</span>
    </div>
  );
}

type SwitchSetting =
  | "smartFormatting"
  | "beamSearch"
  | "launchAtLogin"
  | "autoDismissOverlay"
  | "playSoundOnComplete"
  | "showPassiveOverlay"
  | "helpImprove";

// The switch of one on/off setting, saved as it changes.
function SettingSwitch({ setting, label }: { setting: SwitchSetting; label: string }) {
  const value = useAppStore((s) => s[setting]);
  return (
    <ToggleSwitch
      checked={value}
      aria-label={label}
      onChange={(v) => appStore.getState().updateSettings({ [setting]: v })}
    />
  );
}

function AccessSection() {
  const { email, expiresAt } = useAppStore((s) => s.authState);
  const [signingOut, setSigningOut] = useState(false);
  const lines = sessionLines(email, expiresAt);
  const signOut = async () => {
    setSigningOut(true);
    try {
      appStore.getState().setAuthState(await createCommandClient().logoutAuth());
    } catch {
      // Stays signed in; nothing else changes.
    }
    setSigningOut(false);
  };
  return (
    <Section title="Access" delay={80}>
      <Row
        title="Desktop session"
        description={
          <>
            {lines.account}
            <div className="text-[10px] text-bransel-stone-400">{lines.expiry}</div>
          </>
        }
      >
        <Button variant="secondary" disabled={signingOut} onClick={() => void signOut()}>
          {signingOut ? "Signing out..." : "Sign out"}
        </Button>
      </Row>
    </Section>
  );
}

function useAccessibilityPoll(status: string) {
  useEffect(() => {
    if (status !== "accessibility_required") return;
    const client = createCommandClient();
    let live = true;
    const ask = () =>
      client.checkAccessibilityPermission().then(
        (ok) => {
          if (live && ok) client.retryHotkeyListener().catch(() => {});
        },
        () => {},
      );
    void ask();
    const timer = setInterval(() => void ask(), accessibilityPollMs);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [status]);
}

function HotkeySection() {
  const desktop = desktopOf();
  const mac = desktop === "mac";
  const hotkey = useAppStore((s) => s.hotkey);
  const status = useAppStore((s) => s.hotkeyStatus);
  const capture = useHotkeyCapture();
  useAccessibilityPoll(status);
  const statusDot =
    status === "active"
      ? dot("bg-bransel-success")
      : status === "retrying"
        ? dot("bg-bransel-amber-400", true)
        : status === "failed"
          ? dot("bg-bransel-error")
          : null;
  return (
    <Section title="Hotkey" delay={160}>
      {capture.capturing ? (
        <div className="px-5 py-4">
          <div className="flex items-start justify-between">
            <div>
              <p className="text-[13px] font-medium text-ink-body">Recording shortcut</p>
              <p className="text-[11px] text-bransel-stone-500">Press keys one at a time — they'll stick</p>
            </div>
            <button type="button" className={link} onClick={capture.cancelCapture}>
              Cancel
            </button>
          </div>
          <div
            className={cx(
              "mt-3 flex h-24 items-center justify-center rounded-xl",
              "border-2 border-dashed border-bransel-amber-400",
            )}
          >
            {capture.previewLabels.length > 0 ? (
              <KeyChips labels={capture.previewLabels} />
            ) : (
              <span className="animate-pulse text-sm text-bransel-stone-400">Press any key or combo...</span>
            )}
          </div>
          <div className="mt-2 flex items-start justify-between gap-3">
            <div className="space-y-1 text-xs">
              {capture.refusedKey && (
                <p className="text-bransel-amber-600">
                  {`${capture.refusedKey} can't be used from this window. Capture it via system instead.`}
                </p>
              )}
              {capture.showSystemHint && !capture.systemCapturing && (
                <button type="button" className={link} onClick={capture.startSystemCapture}>
                  Key not detected? Capture via system
                </button>
              )}
              {capture.systemCapturing && (
                <p className="animate-pulse text-bransel-stone-500">Press any key on your keyboard...</p>
              )}
              {capture.isModifierOnly && (
                <p className="text-bransel-amber-600">Using a modifier key alone may conflict with other shortcuts.</p>
              )}
            </div>
            {capture.canConfirm && (
              <button type="button" className={dark} onClick={capture.confirmAndSave}>
                Set hotkey
              </button>
            )}
          </div>
        </div>
      ) : (
        <>
          {status === "accessibility_required" && (
            <div
              className="flex items-center justify-between gap-3 bg-amber-50 px-5 py-4"
              data-testid="accessibility-banner"
            >
              <div>
                <p className="text-[13px] font-semibold text-amber-800">Accessibility permission required</p>
                <p className="text-[11px] text-amber-700">
                  {mac
                    ? "Bransel Flow needs Accessibility access to detect your hotkey."
                    : "Bransel Flow needs an X11 session whose X server offers the XInput2 and XTest extensions " +
                      "to detect your hotkey. Sign in to such a session and the hotkey starts by itself."}
                </p>
              </div>
              {mac && (
                <button type="button" className={dark} onClick={() => void openAccessibilitySettings()}>
                  Open System Settings
                </button>
              )}
            </div>
          )}
          <Row title={<>Hotkey {statusDot}</>} description={hotkeyDescription(status)}>
            <div className="flex items-center gap-3">
              <div className="flex gap-1">
                {hotkeyLabels(hotkey, desktop).map((l, i) => (
                  <KeyChip key={i} keyLabel={l} />
                ))}
              </div>
              <button type="button" className={link} onClick={capture.startCapture}>
                Change
              </button>
            </div>
          </Row>
        </>
      )}
    </Section>
  );
}

function AudioSection() {
  const inputDevice = useAppStore((s) => s.inputDevice);
  const [devices, setDevices] = useState<AudioDevice[]>([]);
  const [loading, setLoading] = useState(true);
  const [level, setLevel] = useState(0);
  const [phase, setPhase] = useState<MicTestPhase>("idle");
  const [countdown, setCountdown] = useState(3);
  const countdownTimer = useRef<ReturnType<typeof setInterval> | null>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    const client = createCommandClient();
    client
      .getAudioDevices()
      .then(
        (list) => live.current && setDevices(list),
        () => {},
      )
      .finally(() => live.current && setLoading(false));
    const poll = setInterval(
      () =>
        client.getInputLevel().then(
          (l) => live.current && setLevel(l),
          () => {},
        ),
      levelPollMs,
    );
    return () => {
      live.current = false;
      clearInterval(poll);
      if (countdownTimer.current) clearInterval(countdownTimer.current);
    };
  }, []);
  const stopCountdown = () => {
    if (countdownTimer.current) clearInterval(countdownTimer.current);
    countdownTimer.current = null;
  };
  const test = async () => {
    stopCountdown();
    setPhase("recording");
    setCountdown(3);
    let left = 3;
    countdownTimer.current = setInterval(() => {
      left -= 1;
      setCountdown(left);
      if (left <= 0) stopCountdown();
    }, 1000);
    let bytes: number[];
    try {
      bytes = await createCommandClient().testMicrophone();
    } catch {
      stopCountdown();
      setPhase("idle");
      return;
    }
    stopCountdown();
    const url = URL.createObjectURL(new Blob([new Uint8Array(bytes)], { type: "audio/wav" }));
    const done = () => {
      URL.revokeObjectURL(url);
      if (live.current) setPhase("idle");
    };
    setPhase("playing");
    const audio = new Audio(url);
    audio.onended = done;
    audio.onerror = done;
    audio.play().catch(done);
  };
  return (
    <Section title="Audio" delay={160}>
      <Row title="Input device" description="Microphone used for recording">
        <div className="w-[220px]">
          {loading ? (
            <span className="text-sm text-bransel-stone-400">Loading...</span>
          ) : (
            <SelectMenu
              options={devices.map((d) => ({ value: d.id, label: d.name }))}
              value={inputDevice}
              onChange={(id) => appStore.getState().updateSettings({ inputDevice: id })}
            />
          )}
        </div>
      </Row>
      <div className="px-5 py-4">
        <div className="flex items-center gap-3 text-[13px] font-medium text-ink-body">
          Input level
          <button type="button" className={link} disabled={phase !== "idle"} onClick={() => void test()}>
            {micTestLabel(phase, countdown)}
          </button>
        </div>
        <div className="mt-2 h-1.5 overflow-hidden rounded-full bg-surface">
          <div
            className="h-full bg-bransel-success transition-[width] duration-100 ease-out"
            style={{ width: `${levelWidth(level)}%` }}
          />
        </div>
      </div>
    </Section>
  );
}

function AiSection({ cleanup }: { cleanup: ReturnType<typeof useCleanupToggleController> }) {
  const aiCleanup = useAppStore((s) => s.aiCleanup);
  const toneMode = useAppStore((s) => s.toneMode);
  const state = useCleanupState(cleanup.cleanupStarting);
  const look = {
    good: ["bg-bransel-success", "text-bransel-success"],
    waiting: ["bg-bransel-amber-400", "text-bransel-amber-600"],
    missing: ["bg-bransel-amber-400", "text-bransel-amber-600"],
    quiet: ["bg-bransel-stone-300", "text-bransel-stone-500"],
  }[cleanupTones[state]];
  const mark = state !== "off" && state !== "checking" && (
    <>
      {dot(look[0], state === "starting")}
      <span className={`text-[11px] ${look[1]}`} data-testid="cleanup-mark" data-state={state}>
        {cleanupWords[state]}
      </span>
    </>
  );
  return (
    <Section title="AI & Output" delay={240}>
      <Row title="Smart formatting" description="Automatically format lists, paragraphs, and structure">
        <SettingSwitch setting="smartFormatting" label="Smart formatting" />
      </Row>
      <Row title={<>Smart Cleanup {mark}</>} description="Polish grammar and filler words with local AI">
        <ToggleSwitch
          checked={aiCleanup}
          disabled={cleanup.cleanupStarting}
          onChange={cleanup.handleCleanupToggle}
          aria-label="Smart Cleanup"
        />
      </Row>
      {aiCleanup && (
        <Row title="Output mode" description={toneModes.find((t) => t.id === toneMode)?.description}>
          <div className="w-[180px]">
            <SelectMenu
              options={toneModes.map((t) => ({ value: t.id as string, label: t.label }))}
              value={toneMode}
              onChange={(v) => appStore.getState().updateSettings({ toneMode: String(v) })}
            />
          </div>
        </Row>
      )}
      <Row title="Enhanced Recognition" description="Better accuracy with accents and noise, slightly slower">
        <SettingSwitch setting="beamSearch" label="Enhanced Recognition" />
      </Row>
    </Section>
  );
}

function BehaviorSection() {
  const position = useAppStore((s) => s.overlayPosition);
  const retention = useAppStore((s) => s.historyRetentionDays);
  return (
    <Section title="Behavior" delay={320}>
      <Row title="Launch at login" description="Start Bransel Flow when you sign in">
        <SettingSwitch setting="launchAtLogin" label="Launch at login" />
      </Row>
      <Row title="Auto-dismiss overlay" description="Hide the overlay after text is injected">
        <SettingSwitch setting="autoDismissOverlay" label="Auto-dismiss overlay" />
      </Row>
      <Row title="Completion sound" description="Play a sound when transcription finishes">
        <SettingSwitch setting="playSoundOnComplete" label="Completion sound" />
      </Row>
      <Row title="Passive indicator" description="Small icon on screen when Bransel Flow is ready">
        <SettingSwitch setting="showPassiveOverlay" label="Passive indicator" />
      </Row>
      <Row title="Overlay position" description="Where the recording pill appears">
        <SegmentedControl
          options={[
            { value: "bottom", label: "Bottom" },
            { value: "top", label: "Top" },
          ]}
          value={position}
          onChange={(overlayPosition) => appStore.getState().updateSettings({ overlayPosition })}
        />
      </Row>
      <Row title="History retention" description="Automatically delete old transcriptions">
        <div className="w-[140px]">
          <SelectMenu
            options={retentionOptions}
            value={retention}
            onChange={(historyRetentionDays) => appStore.getState().updateSettings({ historyRetentionDays })}
          />
        </div>
      </Row>
    </Section>
  );
}

function GujaratiCard() {
  const s = useAppFields("indicDevReady", "indicEngineStatus", "indicEngineMessage");
  const [error, setError] = useState<string | null>(null);
  const [stage, setStage] = useState("Preparing Gujarati runtime...");
  const [preparing, setPreparing] = useState(false);
  const [progress, setProgress] = useState<number | null>(null);
  const prepare = async () => {
    const client = createCommandClient();
    const store = () => appStore.getState();
    setError(null);
    setPreparing(true);
    setProgress(0);
    setStage("Preparing Gujarati runtime...");
    const readStatus = async () => {
      const status = await client.getIndicDevStatus();
      store().setIndicStatus(status.ready, status.engineStatus, status.engineMessage);
    };
    try {
      await client.prepareIndicDevRuntime(setProgress, setStage);
      await readStatus().catch(() => {});
      setProgress(100);
    } catch {
      await readStatus().catch(() => {
        store().setIndicStatus(false, "error", gujaratiFailedText);
      });
      setError(gujaratiFailedText);
    }
    setPreparing(false);
  };
  const warm = s.indicDevReady && s.indicEngineStatus === "ready";
  return (
    <Row
      title={
        <>
          Gujarati runtime{" "}
          <span className="rounded-full bg-info-wash px-2 py-0.5 text-[10px] text-bransel-info">
            IndicConformer Experimental
          </span>
        </>
      }
      description={
        <>
          Downloads the local Python runtime and Gujarati model into this app workspace, then warms the engine.
          <div className="mt-1 text-[11px] text-ink-muted">{progress !== null ? stage : s.indicEngineMessage}</div>
          {progress !== null && <Bar percent={progress} />}
          {error && <div className="mt-1 text-[11px] text-bransel-error">{error}</div>}
        </>
      }
    >
      {warm ? (
        <span className="flex items-center gap-1.5 text-xs text-bransel-success">{dot("bg-bransel-success")}Warm</span>
      ) : s.indicEngineStatus === "starting" || preparing ? (
        <span className="flex items-center gap-1.5 text-xs text-sky-600">{dot("bg-sky-500")}Starting</span>
      ) : (
        <button type="button" className={dark} onClick={() => void prepare()}>
          {s.indicDevReady ? "Start engine" : "Prepare"}
        </button>
      )}
    </Row>
  );
}

const readyMark = (
  <span className="flex items-center gap-1.5 text-xs text-bransel-success">{dot("bg-bransel-success")}Ready</span>
);

function ModelRow(props: {
  name: string;
  tag?: string;
  description: string;
  note?: string;
  progress: number | null;
  error: string | null;
  ready: boolean;
  onDownload: () => void;
}) {
  return (
    <Row
      title={
        <>
          {props.name}{" "}
          {props.tag && (
            <span className="rounded-full bg-bransel-stone-50 px-2 py-0.5 text-[10px] text-bransel-stone-500">
              {props.tag}
            </span>
          )}
        </>
      }
      description={
        <>
          {props.description}
          {props.note && <div className="text-[10px] text-bransel-stone-400">{props.note}</div>}
          {props.progress !== null && <Bar percent={props.progress} />}
          {props.error && <div className="mt-1 text-[11px] text-bransel-error">{props.error}</div>}
        </>
      }
    >
      {props.ready ? (
        readyMark
      ) : (
        <button type="button" className={dark} disabled={props.progress !== null} onClick={props.onDownload}>
          Download
        </button>
      )}
    </Row>
  );
}

function SpeechModelCard() {
  const model = useAppStore((s) => s.model);
  const downloaded = useAppStore((s) => s.modelDownloaded[model] === true);
  const progress = useAppStore((s) => s.modelDownloadProgress);
  const [error, setError] = useState<string | null>(null);
  const entry = speechModels.find((m) => m.id === model);
  const download = async () => {
    const store = () => appStore.getState();
    setError(null);
    store().setModelDownloadProgress(0);
    try {
      await createCommandClient().downloadModel(model, (p) => store().setModelDownloadProgress(p));
      store().markModelDownloaded(model);
    } catch (e) {
      setError(downloadErrorText(e, downloadFailedText));
    }
    store().setModelDownloadProgress(null);
  };
  return (
    <ModelRow
      name={entry?.name ?? model}
      tag={entry?.size}
      description="Speech recognition model"
      progress={progress}
      error={error}
      ready={downloaded}
      onDownload={() => void download()}
    />
  );
}

function CleanupModelCard({ cleanup }: { cleanup: ReturnType<typeof useCleanupToggleController> }) {
  const progress = useAppStore((s) => s.llmDownloadProgress);
  const [error, setError] = useState<string | null>(null);
  const download = async () => {
    const store = () => appStore.getState();
    const client = createCommandClient();
    setError(null);
    store().setLlmDownloadProgress(0);
    try {
      await client.downloadLlm((p) => store().setLlmDownloadProgress(p));
      cleanup.markLlmDownloaded();
      if (store().aiCleanup)
        await client.startLlm().then(
          () => store().setLlmReady(true),
          (e) => console.error("Failed to start LLM after download:", e),
        );
    } catch (e) {
      console.error("LLM download failed:", e);
      setError(llmDownloadErrorText(e, downloadFailedText));
    }
    store().setLlmDownloadProgress(null);
  };
  return (
    <ModelRow
      name={`${cleanupModelCard.displayName} engine`}
      tag={cleanupModelCard.friendlySize}
      description="Polishes grammar and sentences locally"
      note={cleanupModelCard.attribution}
      progress={progress}
      error={error}
      ready={cleanup.llmDownloaded}
      onDownload={() => void download()}
    />
  );
}

function ModelsSection({ cleanup }: { cleanup: ReturnType<typeof useCleanupToggleController> }) {
  const language = useAppStore((s) => s.language);
  const entry = languageOptions.find((l) => l.id === language);
  return (
    <Section title="Models" delay={400}>
      <Row title="Dictation language" description={entry?.description ?? "Choose the active speech recognition path"}>
        <div className="w-[260px]">
          <SelectMenu
            options={languageOptions.map((l) => ({ value: l.id as string, label: l.label }))}
            value={language}
            onChange={(v) => appStore.getState().updateSettings({ language: v })}
          />
        </div>
      </Row>
      {language === "gujarati" ? <GujaratiCard /> : <SpeechModelCard />}
      <CleanupModelCard cleanup={cleanup} />
    </Section>
  );
}

export function SettingsPage() {
  const cleanup = useCleanupToggleController();
  return (
    <div className="flex flex-col gap-6 pb-10" data-testid="settings-page">
      <div className={cx("relative overflow-hidden rounded-[30px] p-6", cardSurface)}>
        <div className="pointer-events-none absolute -right-16 -top-16 h-56 w-56 rounded-full bg-glow-header" />
        <span className="bransel-chip">
          <span className="h-1.5 w-1.5 rounded-full bg-bransel-yellow" />
          System controls
        </span>
        <h1 className="mt-3 font-display text-[32px] font-black text-ink">Settings</h1>
        <p className="text-sm text-ink-subtle">Hotkey, audio, models, and app behavior.</p>
      </div>
      <AccessSection />
      <HotkeySection />
      <AudioSection />
      <AiSection cleanup={cleanup} />
      <BehaviorSection />
      <ModelsSection cleanup={cleanup} />
      <Section title="Privacy & Feedback">
        <Row
          title="Help improve Bransel Flow"
          description={
            <>
              Share anonymous usage stats and crash reports
              <div className="text-[10px] text-bransel-stone-400">Changes take effect on restart</div>
            </>
          }
        >
          <SettingSwitch setting="helpImprove" label="Help improve Bransel Flow" />
        </Row>
        <Row title="Support" description="Contact the Bransel team for release support and internal feedback.">
          <a
            href={`mailto:${supportEmail}?subject=Bransel%20Flow%20Support`}
            target="_blank"
            rel="noreferrer"
            className={dark}
          >
            {supportEmail}
          </a>
        </Row>
      </Section>
    </div>
  );
}
