// The overlay's recording state as a pure reducer: the hotkey's and the core's events and the pill's clicks go in,
// the next state and the effects to run come out. useRecording runs it; its sequences are tested without React.
import type { StopRecordingResult } from "../types";

export type RecordingState = "idle" | "recording" | "processing" | "filtered" | "error";

export interface Recording {
  state: RecordingState;
  lastTranscript: string;
  lastError: string | null;
  /** An error of a start made while the keys are held, told when they are released. */
  pendingError: string | null;
  /** The filtered result of a start whose failure was just told is not shown again. */
  suppressNextFiltered: boolean;
  /** A click's start or stop is under way: further clicks are ignored until it ends. */
  clickBusy: boolean;
}

export const INITIAL_RECORDING: Recording = {
  state: "idle",
  lastTranscript: "",
  lastError: null,
  pendingError: null,
  suppressNextFiltered: false,
  clickBusy: false,
};

export type RecordingEvent =
  | { type: "hotkey_start" }
  | { type: "hotkey_stop" }
  | { type: "result"; result: StopRecordingResult }
  | { type: "error"; message: string }
  | { type: "filtered_hold_over" }
  | { type: "click" }
  /** The click's command answered; a stop answers with its result. */
  | { type: "click_done"; result?: StopRecordingResult }
  | { type: "click_failed"; message: string };

export type RecordingEffect =
  | { type: "transcript"; text: string }
  | { type: "error"; message: string }
  | { type: "toast"; message: string }
  | { type: "hold_filtered" }
  | { type: "cancel_filtered_hold" }
  | { type: "invoke"; command: "start_recording" | "stop_recording" };

export interface Step {
  state: Recording;
  effects: RecordingEffect[];
}

/** How long a filtered result stays shown before the pill goes idle. */
export const FILTERED_HOLD_MS = 800;

function result(recording: Recording, answer: StopRecordingResult): Step {
  if (recording.suppressNextFiltered && answer.filtered) {
    return { state: { ...recording, suppressNextFiltered: false }, effects: [] };
  }
  const next = { ...recording, lastTranscript: answer.transcript };
  if (answer.filtered) {
    const effects: RecordingEffect[] = [{ type: "cancel_filtered_hold" }, { type: "hold_filtered" }];
    return { state: { ...next, state: "filtered" }, effects };
  }
  const effects: RecordingEffect[] = answer.pasted ? [{ type: "transcript", text: answer.transcript }] : [];
  return { state: { ...next, state: "idle" }, effects };
}

// A click's start or a hotkey's: the error look and any held error give way to the new recording.
function startRecording(recording: Recording): Recording {
  return { ...recording, state: "recording", pendingError: null };
}

export function reduce(recording: Recording, event: RecordingEvent): Step {
  const { state } = recording;
  switch (event.type) {
    case "hotkey_start":
      if (state === "recording") return { state: recording, effects: [] };
      return { state: startRecording(recording), effects: [{ type: "cancel_filtered_hold" }] };
    case "hotkey_stop":
      if (state === "recording") return { state: { ...recording, state: "processing" }, effects: [] };
      if (state !== "error") return { state: recording, effects: [] };
      if (recording.pendingError === null) return { state: { ...recording, state: "idle" }, effects: [] };
      return {
        state: { ...recording, state: "idle", pendingError: null, suppressNextFiltered: true },
        effects: [{ type: "toast", message: recording.pendingError }],
      };
    case "result":
      return result(recording, event.result);
    case "error": {
      const next: Recording = { ...recording, state: "error", lastError: event.message };
      const told: RecordingEffect = { type: "error", message: event.message };
      // An error while the keys are held is toasted at their release; an error of the stop comes after it.
      if (state === "recording" || state === "error") {
        return { state: { ...next, pendingError: event.message }, effects: [told] };
      }
      return { state: next, effects: [told, { type: "toast", message: event.message }] };
    }
    case "filtered_hold_over":
      return { state: { ...recording, state: "idle" }, effects: [] };
    case "click":
      if (recording.clickBusy) return { state: recording, effects: [] };
      if (state === "recording") {
        return {
          state: { ...recording, state: "processing", clickBusy: true },
          effects: [{ type: "invoke", command: "stop_recording" }],
        };
      }
      if (state === "processing") return { state: recording, effects: [] };
      return {
        state: { ...startRecording(recording), clickBusy: true },
        effects: [{ type: "cancel_filtered_hold" }, { type: "invoke", command: "start_recording" }],
      };
    case "click_done": {
      const done = { ...recording, clickBusy: false };
      return event.result ? result(done, event.result) : { state: done, effects: [] };
    }
    case "click_failed":
      return {
        state: { ...recording, state: "idle", clickBusy: false },
        effects: [{ type: "error", message: event.message }, { type: "toast", message: event.message }],
      };
  }
}
