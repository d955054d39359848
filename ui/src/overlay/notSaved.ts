// The overlay's toast for a dictation that was pasted but could not be stored; the core says which records
// lack it and why.
import type { RecordingErrorView } from "./recordingError";

export function describeNotSaved(saveError: string): RecordingErrorView {
  return { kind: "other", pill: "Not saved", title: "Pasted, but not saved", body: saveError, action: null };
}
