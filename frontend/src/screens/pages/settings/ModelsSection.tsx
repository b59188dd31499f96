import { createCommandClient } from "../../../commands/client";
import { darkButton, Row, Section, SelectMenu } from "../../../kit";
import { NotSaved } from "../NotSaved";
import { appStore, useAppStore } from "../../../store/appStore";
import { cleanupModelCard, languageOptions, speechModels } from "../../../store/constants";
import { GujaratiCard } from "./GujaratiCard";
import { downloadCleanupModel, downloadSpeechModel, useDownload } from "./models";
import { Bar, readyMark, type CleanupController } from "./parts";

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
        <button type="button" className={darkButton} disabled={props.progress !== null} onClick={props.onDownload}>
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
  const entry = speechModels.find((m) => m.id === model);
  const { error, download } = useDownload(() => downloadSpeechModel(appStore, createCommandClient(), model));
  return (
    <ModelRow
      name={entry?.name ?? model}
      tag={entry?.size}
      description="Speech recognition model"
      progress={progress}
      error={error}
      ready={downloaded}
      onDownload={download}
    />
  );
}

function CleanupModelCard({ cleanup }: { cleanup: CleanupController }) {
  const progress = useAppStore((s) => s.llmDownloadProgress);
  const { error, download } = useDownload(() =>
    downloadCleanupModel(appStore, createCommandClient(), cleanup.markLlmDownloaded),
  );
  return (
    <ModelRow
      name={`${cleanupModelCard.displayName} engine`}
      tag={cleanupModelCard.friendlySize}
      description="Polishes grammar and sentences locally"
      note={cleanupModelCard.attribution}
      progress={progress}
      error={error}
      ready={cleanup.llmDownloaded}
      onDownload={download}
    />
  );
}

export function ModelsSection({ cleanup }: { cleanup: CleanupController }) {
  const language = useAppStore((s) => s.language);
  const entry = languageOptions.find((l) => l.id === language);
  return (
    <Section title="Models" delay={400}>
      <Row
        title="Dictation language"
        description={entry?.description ?? "Choose the active speech recognition path"}
        alert={<NotSaved on="language" />}
      >
        <div className="w-[260px]">
          <SelectMenu
            options={languageOptions.map((l) => ({ value: l.id, label: l.label }))}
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
