// The main window's transcription history: read when the window starts and again after every dictation with
// text, whichever page is shown, so that the History page draws the list as it opens instead of asking first.
import { invoke } from "../bridge";
import type { TranscriptionEntry } from "../types";
import { AFTER_DICTATION_WITH_TEXT, useCoreValue, type CoreValue } from "../useCoreValue";

export type History = CoreValue<TranscriptionEntry[]>;

export function useHistory(): History {
  return useCoreValue(() => invoke("get_transcription_history"), { refreshOn: AFTER_DICTATION_WITH_TEXT });
}
