import { HOTKEY_LABEL } from "../hotkey";
import type { ModelStatus } from "../types";
import { ModelCard } from "./ModelCard";
import { RECOMMENDED_MODEL_ID } from "./useCases";
import { useModels } from "./useModels";

/** The recommended model when it is on disk, else the first model on disk, else the recommended one. */
export function modelToHandOn(models: ModelStatus[]): string {
  const downloaded = models.filter((model) => model.downloaded);
  if (downloaded.some((model) => model.info.id === RECOMMENDED_MODEL_ID)) return RECOMMENDED_MODEL_ID;
  return downloaded[0]?.info.id ?? RECOMMENDED_MODEL_ID;
}

export function ModelStep({
  onComplete,
  completing = false,
  completeError = null,
}: {
  onComplete: (modelId: string) => void;
  completing?: boolean;
  /** Why the last start failed: the choices could not be stored. */
  completeError?: string | null;
}) {
  const { models, progress, failures, isDownloading, startDownload } = useModels();
  const anyDownloaded = models.some((model) => model.downloaded);
  return (
    <div className="onboarding-page">
      <div className="onboarding-header">
        <h1 className="onboarding-title">Choose your speech model</h1>
        <p className="onboarding-subtitle">Models run entirely on your computer - no internet needed after download.</p>
      </div>
      <div className="model-grid">
        {models.map((status) => (
          <ModelCard
            key={status.info.id}
            status={status}
            recommended={status.info.id === RECOMMENDED_MODEL_ID}
            downloadProgress={progress.get(status.info.id) ?? null}
            isDownloading={isDownloading(status.info.id)}
            failure={failures.get(status.info.id) ?? null}
            onDownload={startDownload}
          />
        ))}
      </div>
      <div className="onboarding-footer">
        <p className="onboarding-howto">
          To dictate, hold <kbd className="hotkey-badge">{HOTKEY_LABEL}</kbd> in any application, speak, then release:
          the text is typed where your cursor is.
        </p>
        {!anyDownloaded && <p className="onboarding-hint">Download at least one model to continue.</p>}
        {completeError !== null && (
          <p className="onboarding-error" role="alert">
            Quillorbant could not store your choices: {completeError}. Make sure its data folder (by default
            ~/.local/share/com.dorvane.quillorbant) can be written and is not full, then start again.
          </p>
        )}
        <button
          type="button"
          className="btn btn--primary"
          disabled={!anyDownloaded || completing}
          onClick={() => onComplete(modelToHandOn(models))}
        >
          {completing ? "Starting…" : "Start using Quillorbant →"}
        </button>
      </div>
    </div>
  );
}
