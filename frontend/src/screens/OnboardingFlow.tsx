import { ChartColumn } from "lucide-react";
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { createCommandClient } from "../commands/client";
import { AppLogo, Button, cx, ToggleSwitch, WindowStrip } from "../kit";
import { appStore } from "../store/appStore";
import { HotkeyStep } from "./onboarding/HotkeyStep";
import { ModelSetupStep } from "./onboarding/ModelSetupStep";
import { onboardingSteps, stepDots, type OnboardingStep } from "./onboarding/steps";
import { isMacPlatform } from "../kit/desktop";
import { askRemoteControl, openAccessibilitySettings, remoteControlLine, usePermissionKind } from "./platform";

const heading = "font-display text-2xl font-extrabold text-bransel-stone-900";
const link = "text-sm text-bransel-stone-500 underline underline-offset-2 hover:text-bransel-stone-700";

function WelcomeStep({ onNext }: { onNext: () => void }) {
  return (
    <div>
      <h2 className={heading}>Welcome to Bransel Flow</h2>
      <ul className="mt-6 space-y-3 text-sm text-bransel-stone-600">
        {[
          "Free, local voice-to-text for everyone",
          "Your voice never leaves your device",
          "No accounts, no cloud, no subscriptions",
        ].map((line) => (
          <li key={line} className="flex items-center gap-3">
            <span className="h-1.5 w-1.5 rounded-full bg-bransel-amber-500" />
            {line}
          </li>
        ))}
      </ul>
      <Button size="onboarding" className="mt-8 min-w-[160px]" onClick={onNext}>
        Get Started
      </Button>
    </div>
  );
}

export const permissionPollMs = 1000;

function PermissionRow(props: {
  title: string;
  line: string;
  granted: boolean;
  action: string;
  onAction: () => void;
  busy?: boolean;
}) {
  return (
    <div className="flex items-center gap-3 rounded-xl border border-card-border bg-white p-4">
      <span
        className={`h-2.5 w-2.5 shrink-0 rounded-full ${props.granted ? "bg-bransel-success" : "bg-bransel-stone-300"}`}
      />
      <div className="flex-1">
        <p className="text-sm font-semibold text-bransel-stone-900">{props.title}</p>
        <p className="text-xs text-bransel-stone-500">{props.line}</p>
      </div>
      {!props.granted && (
        <button
          type="button"
          onClick={props.onAction}
          disabled={props.busy}
          className="rounded-lg bg-bransel-stone-900 px-3 py-1.5 text-xs font-medium text-white disabled:opacity-60"
        >
          {props.action}
        </button>
      )}
    </div>
  );
}

/** The checks of the permissions step, polled while it is shown: both on macOS, only the consent elsewhere. */
function usePermissionPoll(withMic: boolean) {
  const [accessibility, setAccessibility] = useState(false);
  const [mic, setMic] = useState(!withMic);
  useEffect(() => {
    const client = createCommandClient();
    let live = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const poll = async () => {
      await client.checkAccessibilityPermission().then(
        (ok) => live && setAccessibility(ok),
        () => {},
      );
      if (withMic)
        await client.requestMicPermission().then(
          (ok) => live && setMic(ok),
          () => {},
        );
      if (live) timer = setTimeout(poll, permissionPollMs);
    };
    void poll();
    return () => {
      live = false;
      if (timer) clearTimeout(timer);
    };
  }, [withMic]);
  return { accessibility, setAccessibility, mic, setMic };
}

/** The step's frame: heading, `intro`, the rows, and Continue (once `ready`) or Skip. */
function PermissionsPanel(props: { intro: string; ready: boolean; onNext: () => void; children: ReactNode }) {
  return (
    <div>
      <h2 className={heading}>Grant permissions</h2>
      <p className="mt-2 text-sm text-bransel-stone-500">{props.intro}</p>
      <div className="mt-6 space-y-3">{props.children}</div>
      <div className="mt-8 flex items-center gap-4">
        <Button size="onboarding" className="min-w-[140px]" disabled={!props.ready} onClick={props.onNext}>
          Continue
        </Button>
        <button type="button" className={link} onClick={props.onNext}>
          Skip for now
        </button>
      </div>
    </div>
  );
}

/** The desktop's consent to remote control (GNOME), which the program asks itself. */
function RemoteControlStep({ onNext }: { onNext: () => void }) {
  const { accessibility, setAccessibility } = usePermissionPoll(false);
  const [asking, setAsking] = useState(false);
  const ask = () => {
    setAsking(true);
    void askRemoteControl()
      .then(() => createCommandClient().checkAccessibilityPermission())
      .then(setAccessibility, () => {})
      .finally(() => setAsking(false));
  };
  return (
    <PermissionsPanel intro="Bransel Flow needs one permission to work." ready={accessibility} onNext={onNext}>
      <PermissionRow
        title="Remote control"
        line={remoteControlLine}
        granted={accessibility}
        action={asking ? "Answer GNOME's dialog" : "Allow"}
        busy={asking}
        onAction={ask}
      />
    </PermissionsPanel>
  );
}

/** macOS: the system's privacy permissions. */
function PermissionsStep({ onNext }: { onNext: () => void }) {
  const { accessibility, mic, setMic } = usePermissionPoll(true);
  const client = createCommandClient();
  return (
    <PermissionsPanel intro="Bransel Flow needs two permissions to work." ready={accessibility && mic} onNext={onNext}>
      <PermissionRow
        title="Accessibility"
        line="Required to detect your hotkey and paste text"
        granted={accessibility}
        action="Open System Settings"
        onAction={() => void openAccessibilitySettings()}
      />
      <PermissionRow
        title="Microphone"
        line="Required to hear your voice"
        granted={mic}
        action="Request Access"
        onAction={() => void client.requestMicPermission().then(setMic, () => {})}
      />
    </PermissionsPanel>
  );
}

function PrivacyStep({ onFinish }: { onFinish: () => void }) {
  const [on, setOn] = useState(false);
  const change = (value: boolean) => {
    setOn(value);
    appStore.getState().updateSettings({ helpImprove: value });
  };
  return (
    <div>
      <h2 className={heading}>Privacy Controls</h2>
      <p className="mt-2 text-sm text-bransel-stone-500">
        Bransel Flow stays local by default. Optional diagnostics are disabled in this proprietary build unless Bransel
        configures an internal reporting pipeline.
      </p>
      <div className="mt-6 flex items-center gap-3 rounded-xl border border-card-border bg-white p-4">
        <ChartColumn size={18} className="shrink-0 text-bransel-stone-500" />
        <div className="flex-1">
          <p className="text-sm font-semibold text-bransel-stone-900">No cloud telemetry by default</p>
          <p className="text-xs text-bransel-stone-500">Audio and transcribed text stay on device</p>
        </div>
        <ToggleSwitch checked={on} onChange={change} aria-label="Help improve" />
      </div>
      <p className="mt-3 text-xs text-bransel-stone-400">
        You can keep this off unless Bransel enables an internal diagnostics service.
      </p>
      <Button size="onboarding" className="mt-8 min-w-[140px]" onClick={onFinish}>
        {on ? "Continue" : "Skip"}
      </Button>
    </div>
  );
}

export function OnboardingFlow() {
  const mac = isMacPlatform();
  const permission = usePermissionKind();
  const steps = onboardingSteps(permission);
  const [index, setIndex] = useState(0);
  const next = useCallback(() => setIndex((i) => Math.min(i + 1, steps.length - 1)), [steps.length]);
  const finish = () => appStore.getState().setOnboardingComplete(true);
  const step: OnboardingStep = steps[index];

  return (
    <div data-screen="OnboardingFlow" data-step={step} className="relative flex h-full min-h-screen w-full">
      {!mac && <WindowStrip />}
      <div className="relative flex w-[40%] flex-col items-center justify-center overflow-hidden bg-sidebar">
        <div
          className={cx(
            "pointer-events-none absolute left-1/2 top-1/3 h-72 w-72 -translate-x-1/2 animate-float-1 rounded-full",
            "bg-gradient-to-br from-bransel-yellow to-bransel-amber-600 opacity-20 blur-3xl",
          )}
        />
        <div className="relative flex h-[120px] w-[120px] items-center justify-center">
          <div className="absolute inset-0 rounded-full bg-bransel-yellow opacity-40 blur-2xl" />
          <AppLogo size={120} className="relative" />
        </div>
        <h1 className="relative mt-6 font-display text-4xl font-black text-white">Bransel Flow</h1>
        <p className="relative mt-2 text-sm text-white/40">Clinical speech, shaped for workflows.</p>
        <div className="relative mt-12 flex items-center gap-2" data-testid="step-dots">
          {stepDots(steps.length, index).map((look, i) => (
            <span
              key={i}
              data-look={look}
              className={`h-2 rounded-full transition-all duration-300 ${
                look === "current"
                  ? "w-8 bg-bransel-yellow"
                  : look === "done"
                    ? "w-2 bg-bransel-yellow/50"
                    : "w-2 bg-white/20"
              }`}
            />
          ))}
        </div>
      </div>
      <div className="flex w-[60%] items-center justify-center bg-surface">
        <div key={step} className="w-full max-w-[480px] animate-fade-in px-16">
          {step === "welcome" && <WelcomeStep onNext={next} />}
          {step === "hotkey" && <HotkeyStep onNext={next} />}
          {step === "permissions" &&
            (permission === "remoteControl" ? <RemoteControlStep onNext={next} /> : <PermissionsStep onNext={next} />)}
          {step === "models" && <ModelSetupStep onNext={next} />}
          {step === "privacy" && <PrivacyStep onFinish={finish} />}
        </div>
      </div>
    </div>
  );
}
