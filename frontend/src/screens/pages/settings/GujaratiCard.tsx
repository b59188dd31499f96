import { darkButton, Row } from "../../../kit";
import { useAppFields } from "../../../store/appStore";
import { useGujaratiPreparation } from "./models";
import { Bar, dot } from "./parts";

export function GujaratiCard() {
  const s = useAppFields("indicDevReady", "indicEngineStatus", "indicEngineMessage");
  const { error, stage, preparing, progress, prepare } = useGujaratiPreparation();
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
        <button type="button" className={darkButton} onClick={prepare}>
          {s.indicDevReady ? "Start engine" : "Prepare"}
        </button>
      )}
    </Row>
  );
}
