import { useEffect, useRef } from "react";
import { currentWindow, invoke } from "../bridge";
import { HOTKEY_LABEL } from "../hotkey";
import type { ModelStatus } from "../types";
import { usePageVisible } from "../usePageVisible";
import { useCoreValue } from "../useCoreValue";
import { useSubscription } from "../useSubscription";
import { ModelCard } from "./ModelCard";
import { RECOMMENDED_MODEL_ID } from "./useCases";
import { useModels } from "./useModels";

/** The recommended model when it is on disk, else the first model on disk, else the recommended one. */
export function modelToHandOn(models: ModelStatus[]): string {
  const downloaded = models.filter((model) => model.downloaded);
  if (downloaded.some((model) => model.info.id === RECOMMENDED_MODEL_ID)) return RECOMMENDED_MODEL_ID;
  return downloaded[0]?.info.id ?? RECOMMENDED_MODEL_ID;
}

/** How often the step looks for a model file put in the folder by hand while it is on screen. */
export const MODEL_FOLDER_POLL_MS = 2000;

/** Where a model file can be put by hand, for a computer without internet. */
function OfflineHint({ models }: { models: ModelStatus[] }) {
  const dir = useCoreValue(() => invoke("get_models_dir"));
  const recommended = models.find((model) => model.info.id === RECOMMENDED_MODEL_ID)?.info.file_name;
  if (dir.value === null || dir.value === undefined) return null;
  return (
    <p className="onboarding-offline">
      No internet here? Copy a model file{recommended ? ` (such as ${recommended})` : ""} into{" "}
      <code className="onboarding-offline__path">{dir.value}</code> and it shows here as downloaded.
    </p>
  );
}

export function ModelStep({
  onComplete,
  onBack,
  wayland = false,
  completing = false,
  completeError = null,
}: {
  onComplete: (modelId: string) => void;
  /** Back to the use case. */
  onBack?: () => void;
  /** A Wayland session, where the hotkey reaches X11 applications only. */
  wayland?: boolean;
  completing?: boolean;
  /** Why the last start failed: the choices could not be stored. */
  completeError?: string | null;
}) {
  const { models, progress, failures, isDownloading, startDownload, refresh } = useModels();
  const anyDownloaded = models.some((model) => model.downloaded);
  // A model file copied into the folder is seen while the step shows, and at once when the window comes back.
  const visible = usePageVisible();
  const shownBefore = useRef(false);
  useEffect(() => {
    if (!visible) return;
    // The list is read as the step mounts; a window shown again reads it at once.
    if (shownBefore.current) void refresh();
    shownBefore.current = true;
    const timer = setInterval(() => void refresh(), MODEL_FOLDER_POLL_MS);
    return () => clearInterval(timer);
  }, [visible, refresh]);
  useSubscription(() => currentWindow.onFocusChanged((focused) => focused && refresh()));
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
          To dictate, hold <kbd className="hotkey-badge">{HOTKEY_LABEL}</kbd> in any {wayland ? "X11 " : ""}
          application, speak, then release: the text is typed where your cursor is.
        </p>
        <OfflineHint models={models} />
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
        {onBack && (
          <button type="button" className="btn btn--outline btn--sm onboarding-back" disabled={completing} onClick={onBack}>
            ← Back
          </button>
        )}
      </div>
    </div>
  );
}
