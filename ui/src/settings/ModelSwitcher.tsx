import { useState } from "react";
import { errorText, invoke } from "../bridge";
import { useModels } from "../onboarding/useModels";
import type { ModelStatus } from "../types";
import type { EditingTabProps } from "./change";

function percent(fraction: number | undefined): number {
  return Math.round((fraction ?? 0) * 100);
}

export function ModelSwitcher({ settings, onSettingsChange }: EditingTabProps) {
  const { models, progress, failures, isDownloading, startDownload, deleteModel } = useModels();
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(false);

  const use = async (id: string) => {
    setError("");
    setLoading(true);
    try {
      await invoke("load_model", { modelId: id });
    } catch (failure) {
      setError(errorText(failure));
      setLoading(false);
      return;
    }
    // Only the model changes, so a change made on another tab while it loaded is kept. A failed save is shown by
    // the page.
    await onSettingsChange({ active_model: id });
    setLoading(false);
  };

  const remove = (id: string) => {
    setError("");
    deleteModel(id).catch((failure: unknown) => setError(errorText(failure)));
  };

  const row = ({ info, downloaded, damaged, size_on_disk_bytes }: ModelStatus) => {
    const active = settings.active_model === info.id;
    const downloading = isDownloading(info.id);
    const shown = percent(progress.get(info.id));
    const failure = downloading ? undefined : failures.get(info.id);
    return (
      <div key={info.id} className={`model-list-row${active ? " model-list-row--active" : ""}`}>
        <div className="model-list-row__info">
          <div className="model-list-row__name-row">
            <span className="model-list-row__name">{info.name}</span>
            {active && <span className="model-list-row__active-badge">Active</span>}
          </div>
          <span className="model-list-row__meta">{`${info.size_mb} MB · ${info.ram_gb} GB RAM · ${info.speed_label}`}</span>
          {downloaded && (
            <span className="model-list-row__disk">{`${Math.round(size_on_disk_bytes / 1e6)} MB on disk`}</span>
          )}
          {damaged && !downloading && (
            <span className="model-list-row__error" role="alert">
              {`The file on disk (${Math.round(size_on_disk_bytes / 1e6)} MB) is damaged or incomplete: download it again.`}
            </span>
          )}
          {failure !== undefined && (
            <span className="model-list-row__error" role="alert">
              {failure}
            </span>
          )}
        </div>
        <div className="model-list-row__actions">
          {downloading && (
            <div className="mini-progress">
              <div className="mini-progress__bar" style={{ width: `${shown}%` }} />
              <span className="mini-progress__label">{`${shown}%`}</span>
            </div>
          )}
          {!downloaded && !downloading && (
            <button type="button" className="btn btn--sm btn--outline" onClick={() => startDownload(info.id)}>
              {failure !== undefined ? "Retry" : damaged ? "Download again" : "Download"}
            </button>
          )}
          {downloaded && !active && (
            <>
              <button type="button" className="btn btn--sm btn--outline" onClick={() => void use(info.id)}>
                Use
              </button>
              <button type="button" className="btn btn--sm btn--danger-outline" onClick={() => remove(info.id)}>
                Delete
              </button>
            </>
          )}
        </div>
      </div>
    );
  };

  return (
    <div className="model-switcher">
      <h2 className="settings-section-title">Speech Model</h2>
      {error && <p className="settings-error">{error}</p>}
      {loading && <p className="settings-label settings-label--muted model-switcher__loading">Loading model…</p>}
      {!models.some((model) => model.downloaded) && <p className="onboarding-hint">No models downloaded yet.</p>}
      <div className="model-list">{models.map(row)}</div>
    </div>
  );
}
