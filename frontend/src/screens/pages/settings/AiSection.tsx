import { Row, Section, SelectMenu, ToggleSwitch } from "../../../kit";
import { cleanupTones, cleanupWords } from "../../cleanupStatus";
import { useCleanupFailure, useCleanupState } from "../../cleanupToggle";
import { NotSaved } from "../NotSaved";
import { appStore, useAppStore } from "../../../store/appStore";
import { toneModes } from "../../../store/constants";
import { dot, SettingSwitch, type CleanupController } from "./parts";

export function AiSection({ cleanup }: { cleanup: CleanupController }) {
  const aiCleanup = useAppStore((s) => s.aiCleanup);
  const toneMode = useAppStore((s) => s.toneMode);
  const state = useCleanupState(cleanup.cleanupStarting);
  const failure = useCleanupFailure(cleanup.cleanupStarting);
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
      <Row
        title="Smart formatting"
        description="Automatically format lists, paragraphs, and structure"
        alert={<NotSaved on="smartFormatting" />}
      >
        <SettingSwitch setting="smartFormatting" label="Smart formatting" />
      </Row>
      <Row
        title={<>Smart Cleanup {mark}</>}
        description={
          <>
            Polish grammar and filler words with local AI
            {failure && (
              <span className="block text-bransel-amber-600" data-testid="cleanup-error">
                {failure}
              </span>
            )}
          </>
        }
        alert={<NotSaved on="aiCleanup" />}
      >
        <ToggleSwitch
          checked={aiCleanup}
          disabled={cleanup.cleanupStarting}
          onChange={cleanup.handleCleanupToggle}
          aria-label="Smart Cleanup"
        />
      </Row>
      {aiCleanup && (
        <Row
          title="Output mode"
          description={toneModes.find((t) => t.id === toneMode)?.description}
          alert={<NotSaved on="toneMode" />}
        >
          <div className="w-[180px]">
            <SelectMenu
              options={toneModes.map((t) => ({ value: t.id, label: t.label }))}
              value={toneMode}
              onChange={(v) => appStore.getState().updateSettings({ toneMode: String(v) })}
            />
          </div>
        </Row>
      )}
      <Row
        title="Enhanced Recognition"
        description="Better accuracy with accents and noise, slightly slower"
        alert={<NotSaved on="beamSearch" />}
      >
        <SettingSwitch setting="beamSearch" label="Enhanced Recognition" />
      </Row>
    </Section>
  );
}
