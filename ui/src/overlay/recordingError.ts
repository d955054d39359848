// What the overlay says about a failed dictation. The core sends its error text as it stands; the kind is read
// from the text's own wording, and each kind names the settings tab where the user can mend it.

export type RecordingErrorKind = "microphone" | "model-missing" | "model-damaged" | "audio" | "recogniser" | "other";

export interface RecordingErrorView {
  kind: RecordingErrorKind;
  /** The short text on the pill. */
  pill: string;
  title: string;
  body: string;
  /** The button that leads to the fix, when a settings tab holds one. */
  action: { label: string; tab: string } | null;
}

const MICROPHONE_ACTION = { label: "Open microphone settings", tab: "microphone" };
const MODELS_ACTION = { label: "Open model settings", tab: "models" };

function kindOf(text: string): RecordingErrorKind {
  if (/^(Audio device error: )?Microphone\b/.test(text) || text.includes("No default input device")) {
    return "microphone";
  }
  if (text.includes("is damaged or incomplete")) return "model-damaged";
  if (/^(Model not on disk|Model file not found on disk|Unknown model id|Model not loaded)/.test(text)) {
    return "model-missing";
  }
  if (text.startsWith("Audio device error:")) return "audio";
  if (text.startsWith("Whisper error:") || text.startsWith("transcription worker failed")) return "recogniser";
  return "other";
}

export function describeRecordingError(text: string): RecordingErrorView {
  const kind = kindOf(text);
  switch (kind) {
    case "microphone":
      return {
        kind,
        pill: "No mic",
        title: "No mic selected",
        body: "Choose a microphone in settings to start dictating.",
        action: MICROPHONE_ACTION,
      };
    case "model-missing":
      return {
        kind,
        pill: "No model",
        title: "No speech model",
        body: "The chosen model is not on disk. Download it in settings to start dictating.",
        action: MODELS_ACTION,
      };
    case "model-damaged":
      return {
        kind,
        pill: "Bad model",
        title: "Model file damaged",
        body: "The model file is damaged or incomplete. Delete it in settings and download it again.",
        action: MODELS_ACTION,
      };
    case "audio":
      return {
        kind,
        pill: "Audio error",
        title: "Audio device error",
        body: "The microphone could not be opened or stopped sending sound. Check it, or choose another.",
        action: MICROPHONE_ACTION,
      };
    case "recogniser":
      return {
        kind,
        pill: "Failed",
        title: "Transcription failed",
        body: "The recogniser failed on this recording. Try again, or download the model again.",
        action: MODELS_ACTION,
      };
    case "other":
      return { kind, pill: "Error", title: "Dictation failed", body: text, action: null };
  }
}
