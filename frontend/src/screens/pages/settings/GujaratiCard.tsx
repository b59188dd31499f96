import { useState } from "react";
import { createCommandClient } from "../../../commands/client";
import { Row } from "../../../kit";
import { appStore, useAppFields } from "../../../store/appStore";
import { Bar, dark, dot } from "./parts";
import { gujaratiFailedText } from "./texts";

export function GujaratiCard() {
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
