import { Row, Section, SegmentedControl, SelectMenu } from "../../../kit";
import { NotSaved } from "../NotSaved";
import { appStore, useAppStore } from "../../../store/appStore";
import { SettingSwitch } from "./parts";
import { retentionOptions } from "./texts";

export function BehaviorSection() {
  const position = useAppStore((s) => s.overlayPosition);
  const retention = useAppStore((s) => s.historyRetentionDays);
  return (
    <Section title="Behavior" delay={320}>
      <Row
        title="Launch at login"
        description="Start Bransel Flow when you sign in"
        alert={<NotSaved on="launchAtLogin" />}
      >
        <SettingSwitch setting="launchAtLogin" label="Launch at login" />
      </Row>
      <Row
        title="Auto-dismiss overlay"
        description="Hide the overlay after text is injected"
        alert={<NotSaved on="autoDismissOverlay" />}
      >
        <SettingSwitch setting="autoDismissOverlay" label="Auto-dismiss overlay" />
      </Row>
      <Row
        title="Completion sound"
        description="Play a sound when transcription finishes"
        alert={<NotSaved on="playSoundOnComplete" />}
      >
        <SettingSwitch setting="playSoundOnComplete" label="Completion sound" />
      </Row>
      <Row
        title="Passive indicator"
        description="Small icon on screen when Bransel Flow is ready"
        alert={<NotSaved on="showPassiveOverlay" />}
      >
        <SettingSwitch setting="showPassiveOverlay" label="Passive indicator" />
      </Row>
      <Row
        title="Overlay position"
        description="Where the recording pill appears"
        alert={<NotSaved on="overlayPosition" />}
      >
        <SegmentedControl
          options={[
            { value: "bottom", label: "Bottom" },
            { value: "top", label: "Top" },
          ]}
          value={position}
          onChange={(overlayPosition) => appStore.getState().updateSettings({ overlayPosition })}
        />
      </Row>
      <Row
        title="History retention"
        description="Automatically delete old transcriptions"
        alert={<NotSaved on="historyRetentionDays" />}
      >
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
