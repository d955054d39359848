import { describe, expect, it } from "vitest";
import {
  INITIAL_RECORDING,
  reduce,
  type Recording,
  type RecordingEffect,
  type RecordingEvent,
  type RecordingState,
} from "./recording";

const start: RecordingEvent = { type: "hotkey_start" };
const stop: RecordingEvent = { type: "hotkey_stop" };
const click: RecordingEvent = { type: "click" };
const holdOver: RecordingEvent = { type: "filtered_hold_over" };
const error = (message = "no audio"): RecordingEvent => ({ type: "error", message });
const filtered: RecordingEvent = { type: "result", result: { transcript: "", pasted: false, filtered: true } };
const pasted: RecordingEvent = { type: "result", result: { transcript: "hi", pasted: true, filtered: false } };
const kept: RecordingEvent = { type: "result", result: { transcript: "kept", pasted: false, filtered: false } };
const started: RecordingEvent = { type: "click_done" };
const stopped = (event: RecordingEvent): RecordingEvent =>
  event.type === "result" ? { type: "click_done", result: event.result } : event;
const failed: RecordingEvent = { type: "click_failed", message: "denied" };

const cancelHold: RecordingEffect = { type: "cancel_filtered_hold" };
const hold: RecordingEffect = { type: "hold_filtered" };
const told = (message = "no audio"): RecordingEffect[] => [{ type: "error", message }];
const toast = (message = "no audio"): RecordingEffect => ({ type: "toast", message });
const invokeStart: RecordingEffect = { type: "invoke", command: "start_recording" };
const invokeStop: RecordingEffect = { type: "invoke", command: "stop_recording" };

function run(events: RecordingEvent[]): { recording: Recording; effects: RecordingEffect[] } {
  let recording = INITIAL_RECORDING;
  const effects: RecordingEffect[] = [];
  for (const event of events) {
    const step = reduce(recording, event);
    recording = step.state;
    effects.push(...step.effects);
  }
  return { recording, effects };
}

describe("the recording reducer", () => {
  it.each<{ name: string; events: RecordingEvent[]; state: RecordingState; effects: RecordingEffect[] }>([
    { name: "a start records", events: [start], state: "recording", effects: [cancelHold] },
    { name: "a second start changes nothing", events: [start, start], state: "recording", effects: [cancelHold] },
    { name: "a release processes", events: [start, stop], state: "processing", effects: [cancelHold] },
    { name: "a release when idle changes nothing", events: [stop], state: "idle", effects: [] },
    {
      name: "a pasted result goes idle and hands on the text",
      events: [start, stop, pasted],
      state: "idle",
      effects: [cancelHold, { type: "transcript", text: "hi" }],
    },
    {
      name: "a result not pasted goes idle quietly",
      events: [start, stop, kept],
      state: "idle",
      effects: [cancelHold],
    },
    {
      name: "a filtered result is held, then goes idle",
      events: [start, stop, filtered, holdOver],
      state: "idle",
      effects: [cancelHold, cancelHold, hold],
    },
    {
      name: "a start in filtered cancels the hold",
      events: [start, stop, filtered, start],
      state: "recording",
      effects: [cancelHold, cancelHold, hold, cancelHold],
    },
    {
      name: "an error of the stop is told at once",
      events: [start, stop, error()],
      state: "error",
      effects: [cancelHold, ...told(), toast()],
    },
    {
      name: "an error while held is toasted at the release",
      events: [start, error(), stop],
      state: "idle",
      effects: [cancelHold, ...told(), toast()],
    },
    {
      name: "a start clears the held error: its release toasts nothing",
      events: [start, error(), start, stop],
      state: "processing",
      effects: [cancelHold, ...told(), cancelHold],
    },
    {
      name: "after a toasted release the next filtered result is not shown",
      events: [start, error(), stop, filtered],
      state: "idle",
      effects: [cancelHold, ...told(), toast()],
    },
    {
      name: "the suppression outlasts a result that is not filtered",
      events: [start, error(), stop, kept, filtered],
      state: "idle",
      effects: [cancelHold, ...told(), toast()],
    },
    {
      name: "the hold ends even over a later error look",
      events: [start, stop, filtered, error(), holdOver],
      state: "idle",
      effects: [cancelHold, cancelHold, hold, ...told(), toast()],
    },
    {
      name: "a click starts, and a second click waits for the start's answer",
      events: [click, click],
      state: "recording",
      effects: [cancelHold, invokeStart],
    },
    {
      name: "a click stops with the answer as the result",
      events: [click, started, click, stopped(pasted)],
      state: "idle",
      effects: [cancelHold, invokeStart, invokeStop, { type: "transcript", text: "hi" }],
    },
    {
      name: "a click while processing does nothing",
      events: [start, stop, click],
      state: "processing",
      effects: [cancelHold],
    },
    {
      name: "a click starts again from the error look",
      events: [start, stop, error(), click],
      state: "recording",
      effects: [cancelHold, ...told(), toast(), cancelHold, invokeStart],
    },
    {
      name: "a failed start goes idle with the toast",
      events: [click, failed],
      state: "idle",
      effects: [cancelHold, invokeStart, ...told("denied"), toast("denied")],
    },
    {
      name: "a failed stop goes idle with the toast",
      events: [click, started, click, failed],
      state: "idle",
      effects: [cancelHold, invokeStart, invokeStop, ...told("denied"), toast("denied")],
    },
  ])("$name", ({ events, state, effects }) => {
    const result = run(events);
    expect(result.recording.state).toBe(state);
    expect(result.effects).toEqual(effects);
  });

  it("keeps the last transcript and the last error for the pill", () => {
    const { recording } = run([start, stop, kept, start, error("gone")]);
    expect(recording.lastTranscript).toBe("kept");
    expect(recording.lastError).toBe("gone");
  });

  it("leaves the state it is given unchanged", () => {
    const before = { ...INITIAL_RECORDING, state: "recording" as const };
    const copy = { ...before };
    reduce(before, error());
    expect(before).toEqual(copy);
  });
});
