import { useCallback, useEffect, useRef, useState } from "react";
import { errorText, invoke } from "../bridge";
import type { StopRecordingResult } from "../types";
import { useEvent } from "../useSubscription";

export type RecordingState = "idle" | "recording" | "processing" | "filtered" | "error";

export const FILTERED_HOLD_MS = 800;

export interface RecordingCallbacks {
  onTranscript?: (transcript: string) => void;
  onError?: (message: string) => void;
  /** The failure should be told to the user now: after the release of a failed start, a failed click, a stop's error. */
  onErrorToast?: (message: string) => void;
}

export function useRecording(callbacks: RecordingCallbacks = {}) {
  const [state, setRenderedState] = useState<RecordingState>("idle");
  const [lastTranscript, setLastTranscript] = useState("");
  const [lastError, setLastError] = useState<string | null>(null);
  // Handlers read and write the mirror, so two events handled before the next render see each other.
  const mirror = useRef<RecordingState>("idle");
  // An error of a start made while the keys are held, told when they are released.
  const pendingError = useRef<string | null>(null);
  const suppressNextFiltered = useRef(false);
  const toggleBusy = useRef(false);
  const filteredTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef(callbacks);
  latest.current = callbacks;

  const setState = useCallback((next: RecordingState) => {
    mirror.current = next;
    setRenderedState(next);
  }, []);

  const cancelFiltered = useCallback(() => {
    if (filteredTimer.current !== null) clearTimeout(filteredTimer.current);
    filteredTimer.current = null;
  }, []);

  useEffect(() => cancelFiltered, [cancelFiltered]);

  const handleResult = useCallback(
    (result: StopRecordingResult) => {
      if (suppressNextFiltered.current && result.filtered) {
        suppressNextFiltered.current = false;
        return;
      }
      setLastTranscript(result.transcript);
      if (result.filtered) {
        setState("filtered");
        cancelFiltered();
        filteredTimer.current = setTimeout(() => {
          filteredTimer.current = null;
          setState("idle");
        }, FILTERED_HOLD_MS);
        return;
      }
      if (result.pasted) latest.current.onTranscript?.(result.transcript);
      setState("idle");
    },
    [cancelFiltered, setState],
  );

  useEvent("hotkey:start_recording", () => {
    const current = mirror.current;
    // A new start clears the error look: the failure it showed has been told.
    if (current !== "recording") {
      cancelFiltered();
      pendingError.current = null;
      setState("recording");
    }
  });

  useEvent("hotkey:stop_recording", () => {
    if (mirror.current === "recording") {
      setState("processing");
    } else if (mirror.current === "error") {
      setState("idle");
      const pending = pendingError.current;
      if (pending !== null) {
        pendingError.current = null;
        suppressNextFiltered.current = true;
        latest.current.onErrorToast?.(pending);
      }
    }
  });

  useEvent("transcription:complete", ({ payload }) => handleResult(payload));

  useEvent("recording:error", ({ payload }) => {
    console.error("[recording] error:", payload);
    const held = mirror.current === "recording" || mirror.current === "error";
    setState("error");
    setLastError(payload);
    latest.current.onError?.(payload);
    // An error of the stop comes after the release: there is no later release to wait for.
    if (held) pendingError.current = payload;
    else latest.current.onErrorToast?.(payload);
  });

  const toggleRecording = useCallback(async () => {
    if (toggleBusy.current) return;
    const current = mirror.current;
    if (current === "recording") {
      toggleBusy.current = true;
      setState("processing");
      try {
        handleResult(await invoke("stop_recording"));
      } catch (error) {
        const message = errorText(error);
        console.error("[recording] stop failed:", message);
        setState("idle");
        latest.current.onError?.(message);
        latest.current.onErrorToast?.(message);
      } finally {
        toggleBusy.current = false;
      }
    } else if (current === "idle" || current === "filtered" || current === "error") {
      toggleBusy.current = true;
      cancelFiltered();
      pendingError.current = null;
      setState("recording");
      try {
        await invoke("start_recording");
      } catch (error) {
        const message = errorText(error);
        console.error("[recording] start failed:", message);
        setState("idle");
        latest.current.onError?.(message);
        latest.current.onErrorToast?.(message);
      } finally {
        toggleBusy.current = false;
      }
    }
  }, [cancelFiltered, handleResult, setState]);

  return { state, lastTranscript, lastError, toggleRecording };
}
