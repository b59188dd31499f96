import { useEffect, useRef, useState } from "react";
import { createCommandClient } from "../../../commands/client";
import { Row, Section, SelectMenu } from "../../../kit";
import { appStore, useAppStore } from "../../../store/appStore";
import type { AudioDevice } from "../../../store/types";
import { link } from "./parts";
import { levelWidth, micTestLabel, type MicTestPhase } from "./texts";

export const levelPollMs = 67;

export function AudioSection() {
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
