import { Row, Section, SegmentedControl, SelectMenu } from "../../../kit";
import { appStore, useAppStore } from "../../../store/appStore";
import { SettingSwitch } from "./parts";
import { retentionOptions } from "./texts";

export function BehaviorSection() {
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
