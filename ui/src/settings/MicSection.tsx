import { invoke } from "../bridge";
import { describeRecordingError, microphoneProblem, type RecordingErrorKind } from "../overlay/recordingError";
import { useCoreValue } from "../useCoreValue";
import type { EditingTabProps } from "./change";
import { useLastRecordingError } from "./lastRecordingError";

const SYSTEM_DEFAULT = "";

// Causes only a dictation shows; the others are read from the devices as they are now.
const SEEN_IN_DICTATION: RecordingErrorKind[] = ["no-mic-selected", "mic-silent", "capture-failed"];

/** What stands between the user and a dictation, as far as this tab can tell, or null. */
function problemKind(
  serverAnswers: boolean | undefined,
  devices: string[] | null,
  storedMissing: boolean,
  lastError: string | null,
): RecordingErrorKind | null {
  if (serverAnswers === false) return "no-sound-server";
  // The chosen microphone is named, also when it was the only one.
  if (storedMissing) return "mic-not-connected";
  if (serverAnswers === true && devices !== null && devices.length === 0) return "no-input-device";
  const last = lastError === null ? null : describeRecordingError(lastError).kind;
  return last !== null && SEEN_IN_DICTATION.includes(last) ? last : null;
}

export function MicSection({ settings, onSettingsChange }: EditingTabProps) {
  // Read once per visit of the tab; a list that cannot be read offers the system default alone.
  const listed = useCoreValue(() => invoke("list_input_devices_cmd"));
  const devices = listed.error !== null ? [] : (listed.value ?? null);
  // Whether the sound server answers: without it the device list is empty for another reason.
  const permissions = useCoreValue(() => invoke("check_permissions"), { onError: () => {} });
  const lastError = useLastRecordingError();

  const stored = settings.microphone_device ?? SYSTEM_DEFAULT;
  // A stored device that is not connected stays listed and selected, so that every other entry is a change.
  const missing = devices !== null && stored !== SYSTEM_DEFAULT && !devices.includes(stored);
  const kind = problemKind(permissions.value?.microphone, devices, missing, lastError);
  const problem = kind === null ? null : microphoneProblem(kind, stored === SYSTEM_DEFAULT ? null : stored);

  return (
    <div className="mic-section">
      {problem !== null && (
        <div className="mic-section__problem" role="alert">
          <span className="mic-section__problem-title">{problem.title}</span>
          <span className="mic-section__problem-body">{problem.body}</span>
          <button
            type="button"
            className="btn btn--sm btn--outline mic-section__problem-check"
            onClick={() => {
              void listed.refresh();
              void permissions.refresh();
            }}
          >
            Check again
          </button>
        </div>
      )}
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
