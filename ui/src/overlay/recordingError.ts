// What the pages say about a failed dictation. The core sends its error text as it stands; the kind is read
// from the text's own wording, which the core keeps apart for each cause, and each kind names the settings tab
// where the user can mend it. The overlay's toast and the Microphone tab share these texts.

export type RecordingErrorKind =
  | "no-sound-server"
  | "no-input-device"
  | "no-mic-selected"
  | "mic-not-connected"
  | "mic-silent"
  | "capture-failed"
  | "model-missing"
  | "model-damaged"
  | "recogniser"
  | "other";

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

/** The microphone's name in "Microphone 'NAME' is not …", or null. */
function microphoneNamed(text: string): string | null {
  const match = /Microphone '(.*)' is not (?:connected|receiving audio)/s.exec(text);
  return match ? match[1] : null;
}

function kindOf(text: string): RecordingErrorKind {
  if (text.includes("the sound server is not running")) return "no-sound-server";
  if (text.includes("No default input device found")) return "no-input-device";
  if (text.includes("No microphone selected")) return "no-mic-selected";
  if (/Microphone '.*' is not connected/s.test(text)) return "mic-not-connected";
  if (/Microphone '.*' is not receiving audio/s.test(text)) return "mic-silent";
  if (text.includes("is damaged or incomplete")) return "model-damaged";
  if (/^(Model not on disk|Model file not found on disk|Unknown model id|Model not loaded)/.test(text)) {
    return "model-missing";
  }
  if (text.startsWith("Audio device error:")) return "capture-failed";
  if (text.startsWith("Whisper error:") || text.startsWith("transcription worker failed")) return "recogniser";
  return "other";
}

/** The title and the plain-words text of each microphone cause, with what to do. */
export function microphoneProblem(
  kind: RecordingErrorKind,
  microphone: string | null = null,
): { title: string; body: string } | null {
  const named = microphone === null ? "The chosen microphone" : `"${microphone}"`;
  switch (kind) {
    case "no-sound-server":
      return {
        title: "Sound server not running",
        body: "No sound server is running to record from. Start PulseAudio or PipeWire.",
      };
    case "no-input-device":
      return {
        title: "No microphone found",
        body: "Connect a microphone or check the sound settings.",
      };
    case "no-mic-selected":
      return {
        title: "No mic selected",
        body: "Choose a microphone in settings to start dictating.",
      };
    case "mic-not-connected":
      return {
        title: "Microphone not connected",
        body: `${named} is not connected. Connect it, or choose another microphone.`,
      };
    case "mic-silent":
      return {
        title: "No sound from the microphone",
        body: `${named} sent no sound. Check that it is connected and not muted.`,
      };
    case "capture-failed":
      return {
        title: "Recording failed",
        body: "The microphone could not be opened or stopped sending sound. Check it, or choose another.",
      };
    default:
      return null;
  }
}

const PILLS: Partial<Record<RecordingErrorKind, string>> = {
  "no-sound-server": "No sound",
  "capture-failed": "Audio error",
};

export function describeRecordingError(text: string): RecordingErrorView {
  const kind = kindOf(text);
  const microphone = microphoneProblem(kind, microphoneNamed(text));
  if (microphone !== null) {
    return { kind, pill: PILLS[kind] ?? "No mic", ...microphone, action: MICROPHONE_ACTION };
  }
  switch (kind) {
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
    case "recogniser":
      return {
        kind,
        pill: "Failed",
        title: "Transcription failed",
        body: "The recogniser failed on this recording. Try again, or download the model again.",
        action: MODELS_ACTION,
      };
    default:
      return { kind, pill: "Error", title: "Dictation failed", body: text, action: null };
  }
}
