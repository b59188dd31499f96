import { darkButton, Row, Section } from "../../../kit";
import { NotSaved } from "../NotSaved";
import { supportEmail } from "../../brand";
import { SettingSwitch } from "./parts";

export function PrivacySection() {
  return (
    <Section title="Privacy & Feedback">
      <Row
        title="Help improve Bransel Flow"
        description={
          <>
            Share anonymous usage stats and crash reports
            <div className="text-[10px] text-bransel-stone-400">Changes take effect on restart</div>
          </>
        }
        alert={<NotSaved on="helpImprove" />}
      >
        <SettingSwitch setting="helpImprove" label="Help improve Bransel Flow" />
      </Row>
      <Row title="Support" description="Contact the Bransel team for release support and internal feedback.">
        <a
          href={`mailto:${supportEmail}?subject=Bransel%20Flow%20Support`}
          target="_blank"
          rel="noreferrer"
          className={darkButton}
        >
          {supportEmail}
        </a>
      </Row>
    </Section>
  );
}
