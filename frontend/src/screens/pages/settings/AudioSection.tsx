import { Row, Section, SelectMenu, textLink } from "../../../kit";
import { NotSaved } from "../NotSaved";
import { appStore, useAppStore } from "../../../store/appStore";
import { useAudioInput, useMicTest } from "./audio";
import { levelWidth, micTestLabel } from "./texts";

export function AudioSection() {
  const inputDevice = useAppStore((s) => s.inputDevice);
  const { devices, loading, level } = useAudioInput();
  const micTest = useMicTest();
  return (
    <Section title="Audio" delay={160}>
      <Row title="Input device" description="Microphone used for recording" alert={<NotSaved on="inputDevice" />}>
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
          <button type="button" className={textLink} disabled={micTest.phase !== "idle"} onClick={micTest.start}>
            {micTestLabel(micTest.phase, micTest.countdown)}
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
