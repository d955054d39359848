import { useCallback, useEffect, useRef, useState } from "react";
import { errorText, invoke } from "../bridge";
import { useEvent } from "../useSubscription";
import { FILTERED_HOLD_MS, INITIAL_RECORDING, reduce, type RecordingEffect, type RecordingEvent } from "./recording";

export { FILTERED_HOLD_MS, type RecordingState } from "./recording";

export interface RecordingCallbacks {
  onTranscript?: (transcript: string) => void;
  onError?: (message: string) => void;
  /** The failure should be told to the user now: after the release of a failed start, a failed click, a stop's error. */
  onErrorToast?: (message: string) => void;
}

type Timer = { current: ReturnType<typeof setTimeout> | null };

interface Runner {
  callbacks: RecordingCallbacks;
  filteredHold: Timer;
  dispatch: (event: RecordingEvent) => Promise<void>;
}

function cancel(timer: Timer) {
  if (timer.current !== null) clearTimeout(timer.current);
  timer.current = null;
}

async function perform(effect: RecordingEffect, { callbacks, filteredHold, dispatch }: Runner): Promise<void> {
  switch (effect.type) {
    case "transcript":
      return callbacks.onTranscript?.(effect.text);
    case "error":
      return callbacks.onError?.(effect.message);
    case "toast":
      return callbacks.onErrorToast?.(effect.message);
    case "cancel_filtered_hold":
      return cancel(filteredHold);
    case "hold_filtered":
      filteredHold.current = setTimeout(() => {
        filteredHold.current = null;
        void dispatch({ type: "filtered_hold_over" });
      }, FILTERED_HOLD_MS);
      return;
    case "invoke":
      try {
        if (effect.command === "start_recording") {
          await invoke("start_recording");
          return dispatch({ type: "click_done" });
        }
        return dispatch({ type: "click_done", result: await invoke("stop_recording") });
      } catch (error) {
        const message = errorText(error);
        console.error(`[recording] ${effect.command === "start_recording" ? "start" : "stop"} failed:`, message);
        return dispatch({ type: "click_failed", message });
      }
  }
}

/** Runs the recording reducer on the hotkey's and the core's events and on the pill's clicks. */
export function useRecording(callbacks: RecordingCallbacks = {}) {
  const [rendered, setRendered] = useState(INITIAL_RECORDING);
  // Events are reduced on this copy, so two events handled before the next render see each other.
  const current = useRef(INITIAL_RECORDING);
  const filteredHold = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef(callbacks);
  latest.current = callbacks;

  useEffect(() => () => cancel(filteredHold), []);

  // Resolves once the event's effects have run, a click's command and its answer included.
  const dispatch = useCallback(function dispatch(event: RecordingEvent): Promise<void> {
    const { state, effects } = reduce(current.current, event);
    current.current = state;
    setRendered(state);
    const runner = { callbacks: latest.current, filteredHold, dispatch };
    return Promise.all(effects.map((effect) => perform(effect, runner))).then(() => undefined);
  }, []);

  useEvent("hotkey:start_recording", () => void dispatch({ type: "hotkey_start" }));
  useEvent("hotkey:stop_recording", () => void dispatch({ type: "hotkey_stop" }));
  useEvent("transcription:complete", ({ payload }) => void dispatch({ type: "result", result: payload }));
  useEvent("recording:error", ({ payload }) => {
    console.error("[recording] error:", payload);
    void dispatch({ type: "error", message: payload });
  });

  const toggleRecording = useCallback(() => dispatch({ type: "click" }), [dispatch]);

  return {
    state: rendered.state,
    lastTranscript: rendered.lastTranscript,
    lastError: rendered.lastError,
    toggleRecording,
  };
}
