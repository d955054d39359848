import { useCallback, useEffect, useRef, useState } from "react";
import { errorText, invoke } from "../bridge";
import type { StopRecordingResult } from "../types";
import { useEvent } from "../useSubscription";

export type RecordingState = "idle" | "recording" | "processing" | "filtered" | "error";

export const FILTERED_HOLD_MS = 800;

export interface RecordingCallbacks {
  onTranscript?: (transcript: string) => void;
  onError?: (message: string) => void;
  onMicErrorRelease?: () => void;
}

export function useRecording(callbacks: RecordingCallbacks = {}) {
  const [state, setRenderedState] = useState<RecordingState>("idle");
  const [lastTranscript, setLastTranscript] = useState("");
  // Handlers read and write the mirror, so two events handled before the next render see each other.
  const mirror = useRef<RecordingState>("idle");
  const micErrorPending = useRef(false);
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
    if (current === "idle" || current === "filtered" || current === "processing") {
      cancelFiltered();
      setState("recording");
    }
  });

  useEvent("hotkey:stop_recording", () => {
    if (mirror.current === "recording") {
      setState("processing");
    } else if (mirror.current === "error") {
      setState("idle");
      if (micErrorPending.current) {
        micErrorPending.current = false;
        suppressNextFiltered.current = true;
        latest.current.onMicErrorRelease?.();
      }
    }
  });

  useEvent("transcription:complete", ({ payload }) => handleResult(payload));

  useEvent("recording:error", ({ payload }) => {
    console.error("[recording] error:", payload);
    setState("error");
    micErrorPending.current = true;
    latest.current.onError?.(payload);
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
      } finally {
        toggleBusy.current = false;
      }
    } else if (current === "idle" || current === "filtered") {
      toggleBusy.current = true;
      cancelFiltered();
      setState("recording");
      try {
        await invoke("start_recording");
      } catch (error) {
        const message = errorText(error);
        console.error("[recording] start failed:", message);
        setState("idle");
        latest.current.onError?.(message);
        latest.current.onMicErrorRelease?.();
      } finally {
        toggleBusy.current = false;
      }
    }
  }, [cancelFiltered, handleResult, setState]);

  return { state, lastTranscript, toggleRecording };
}
