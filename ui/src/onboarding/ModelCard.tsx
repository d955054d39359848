import type { ModelStatus } from "../types";

/** A fraction 0..1 as a whole percentage, halves up; 0 before any progress is known. */
export function progressPercent(fraction: number | null): number {
  return fraction === null ? 0 : Math.round(fraction * 100);
}

export function ModelCard({
  status,
  recommended,
  downloadProgress,
  isDownloading,
  failure = null,
  onDownload,
}: {
  status: ModelStatus;
  recommended: boolean;
  downloadProgress: number | null;
  isDownloading: boolean;
  /** Why this view's last download of the model failed. */
  failure?: string | null;
  onDownload: (id: string) => void;
}) {
  const { info, downloaded, damaged } = status;
  const classes = ["model-card"];
  if (recommended) classes.push("model-card--recommended");
  if (downloaded) classes.push("model-card--downloaded");
  const percent = progressPercent(downloadProgress);
  return (
    <div className={classes.join(" ")}>
      {recommended && <span className="model-card__badge">Recommended</span>}
      <div className="model-card__header">
        <span className="model-card__name">{info.name}</span>
        <span className="model-card__size">{`${info.size_mb} MB`}</span>
      </div>
      <p className="model-card__desc">{info.description}</p>
      <div className="model-card__meta">
        <span className="model-card__chip">{info.speed_label}</span>
        <span className="model-card__chip">{`${info.ram_gb} GB RAM`}</span>
        <span className="model-card__chip">{`${info.accuracy_label} accuracy`}</span>
      </div>
      {/* The card's end: the grid makes the cards equally tall, and each one's action lines up at the bottom. */}
      <div className="model-card__end">
        {isDownloading && (
          <div className="model-card__progress-wrap">
            <div className="model-card__progress">
              <div className="model-card__progress-bar" style={{ width: `${percent}%` }} />
            </div>
            <span className="model-card__progress-label">{`${percent}%`}</span>
          </div>
        )}
        {damaged && !isDownloading && (
          <p className="model-card__damaged" role="alert">
            The file on disk is damaged or incomplete: download it again, or replace it with a whole copy.
          </p>
        )}
        {failure !== null && !isDownloading && (
          <p className="model-card__error" role="alert">
            {failure}
          </p>
        )}
        {!downloaded && !isDownloading && (
          <button
            type="button"
            className="btn btn--outline model-card__download-btn"
            onClick={(event) => {
              event.stopPropagation();
              onDownload(info.id);
            }}
          >
            {failure !== null ? "Retry download" : damaged ? "Download again" : "Download"}
          </button>
        )}
        {downloaded && <span className="model-card__downloaded-badge">✓ Downloaded</span>}
      </div>
    </div>
  );
}
