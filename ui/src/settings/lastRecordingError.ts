// The main page's memory of the last dictation that failed, for the Microphone tab: a failure the tab cannot
// see in the devices as they are now (a stream that broke off) is still named there. A pasted dictation clears it.
import { useSyncExternalStore } from "react";
import { useEvent } from "../useSubscription";

let last: string | null = null;
const watchers = new Set<() => void>();

function set(next: string | null) {
  if (next === last) return;
  last = next;
  for (const watcher of watchers) watcher();
}

/** Follows the dictation events for as long as the page lives; the main window's root calls it once. */
export function useRecordingErrorWatch(): void {
  useEvent("recording:error", ({ payload }) => set(payload));
  useEvent("transcription:complete", ({ payload }) => {
    if (payload.pasted) set(null);
  });
}

function subscribe(watcher: () => void) {
  watchers.add(watcher);
  return () => watchers.delete(watcher);
}

/** The text of the last failed dictation, null when there is none or one has succeeded since. */
export function useLastRecordingError(): string | null {
  return useSyncExternalStore(subscribe, () => last);
}

/** For tests: forget what an earlier test left. */
export function resetLastRecordingError(): void {
  set(null);
}
