import { invoke } from "../bridge";
import { useCoreValue } from "../useCoreValue";
import type { EditingTabProps } from "./change";

const SYSTEM_DEFAULT = "";

export function MicSection({ settings, onSettingsChange }: EditingTabProps) {
  // Read once per visit of the tab; a list that cannot be read offers the system default alone.
  const listed = useCoreValue(() => invoke("list_input_devices_cmd"));
  const devices = listed.error !== null ? [] : (listed.value ?? null);

  const stored = settings.microphone_device ?? SYSTEM_DEFAULT;
  // A stored device that is not connected stays listed and selected, so that every other entry is a change.
  const missing = devices !== null && stored !== SYSTEM_DEFAULT && !devices.includes(stored);

  return (
    <div className="mic-section">
      <label className="settings-label" htmlFor="mic-select">
        Input device
      </label>
      {devices === null ? (
        <p className="settings-label--muted">Detecting devices…</p>
      ) : (
        <div className="settings-select-wrap">
          <select
            id="mic-select"
            className="settings-select"
            value={stored}
            onChange={(event) => {
              const chosen = event.target.value;
              void onSettingsChange({ microphone_device: chosen === SYSTEM_DEFAULT ? null : chosen });
            }}
          >
            <option value={SYSTEM_DEFAULT}>System default</option>
            {missing && <option value={stored}>{`${stored} (not connected)`}</option>}
            {devices.map((name, index) => (
              // Two devices can carry the same description.
              <option key={`${index}:${name}`} value={name}>
                {name}
              </option>
            ))}
          </select>
          {/* Drawn in the page: the style sheet may load nothing of its own. */}
          <svg className="settings-select__chevron" width="12" height="8" viewBox="0 0 12 8" aria-hidden="true">
            <path
              d="M1 1L6 6L11 1"
              stroke="currentColor"
              strokeWidth="1.5"
              fill="none"
              strokeLinecap="round"
              strokeLinejoin="round"
            />
          </svg>
        </div>
      )}
      <p className="settings-section__note">
        Choose the microphone Quillorbant records from. "System default" follows the sound server's default input,
        set in your desktop's sound settings.
      </p>
    </div>
  );
}
