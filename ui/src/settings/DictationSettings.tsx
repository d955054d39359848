import { DICTATION_MODES, modeEntry, REVIEW_DISCLAIMER_MODES } from "./modes";
import type { EditingTabProps } from "./change";

export function DictationSettings({ settings, onSettingsChange }: EditingTabProps) {
  // Showing a mode writes nothing: an alias or an oddly written value stays stored until a chip is chosen.
  const shown = modeEntry(settings.default_mode);
  return (
    <div className="dictation-settings">
      <p className="settings-section__note">
        Choose how Whisper interprets your speech. Each mode uses a sample-text prompt packed with vocabulary and
        patterns that bias the output style.
      </p>
      <div className="dictation-mode-grid">
        {DICTATION_MODES.map((mode) => (
          <button
            key={mode.id}
            type="button"
            className={`dictation-mode-chip${mode.id === shown.id ? " dictation-mode-chip--active" : ""}`}
            title={mode.bestFor}
            onClick={() => void onSettingsChange({ default_mode: mode.id })}
          >
            {mode.label}
          </button>
        ))}
      </div>
      <div className="dictation-mode-detail">
        <h3 className="dictation-mode-detail__label">{shown.label}</h3>
        <p className="dictation-mode-detail__goal">{shown.goal}</p>
        <p className="dictation-mode-detail__best-for">{shown.bestFor}</p>
      </div>
      {REVIEW_DISCLAIMER_MODES.includes(shown.id) && (
        <p className="dictation-mode-disclaimer">
          Medical and legal output is for reference only - always review before use in official records.
        </p>
      )}
    </div>
  );
}
