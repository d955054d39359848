import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../testing/fakeBridge";
import { FILTERED_HOLD_MS, useRecording, type RecordingState } from "./useRecording";
import { allowLogged, expectLogged } from "../testing/console";

const filtered = { transcript: "", pasted: false, filtered: true };
const pasted = { transcript: "hello world", pasted: true, filtered: false };
const unpasted = { transcript: "kept", pasted: false, filtered: false };

type Step = [event: string, payload?: unknown];
const start: Step = ["hotkey:start_recording"];
const stop: Step = ["hotkey:stop_recording"];
const error: Step = ["recording:error", "Microphone is not receiving audio"];
const complete = (result: unknown): Step => ["transcription:complete", result];

let fake: FakeBridge;
const callbacks = { onTranscript: vi.fn(), onError: vi.fn(), onErrorToast: vi.fn() };

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeBridge({ label: "overlay" });
  Object.values(callbacks).forEach((callback) => callback.mockReset());
});

async function mounted() {
  const hook = renderHook(() => useRecording(callbacks));
  await act(() => vi.advanceTimersByTimeAsync(0));
  return hook;
}

async function play(steps: Step[]) {
  await act(async () => {
    for (const [event, payload] of steps) fake.deliver(event, payload ?? null);
  });
}

// Each error event is logged as it arrives.
function expectErrorsLogged(steps: Step[]) {
  if (steps.includes(error)) expectLogged("error", "[recording] error:", error[1]);
}

// The hook logs every error event it hears.
beforeEach(() => allowLogged("error", "[recording] error:", expect.any(String)));

describe("useRecording events", () => {
  it.each<{ name: string; steps: Step[]; state: RecordingState; toasts?: number }>([
    { name: "a start records", steps: [start], state: "recording" },
    { name: "a second start keeps recording", steps: [start, start], state: "recording" },
    { name: "a release processes", steps: [start, stop], state: "processing" },
    { name: "a release when idle changes nothing", steps: [stop], state: "idle" },
    { name: "a start while processing records again", steps: [start, stop, start], state: "recording" },
    { name: "a pasted result goes idle", steps: [start, stop, complete(pasted)], state: "idle" },
    { name: "a filtered result is held", steps: [start, stop, complete(filtered)], state: "filtered" },
    { name: "a start in filtered records", steps: [start, stop, complete(filtered), start], state: "recording" },
    { name: "a late result during a recording applies all the same", steps: [start, complete(unpasted)], state: "idle" },
    { name: "an error shows in any state", steps: [start, stop, error], state: "error", toasts: 1 },
    { name: "a start clears the error look", steps: [start, stop, error, start], state: "recording", toasts: 1 },
    { name: "the release of an error goes idle with the toast", steps: [start, error, stop], state: "idle", toasts: 1 },
    { name: "a start failing while held waits for the release", steps: [start, error], state: "error", toasts: 0 },
    {
      name: "the filtered result after the released error is ignored once",
      steps: [start, error, stop, complete(filtered)],
      state: "idle",
      toasts: 1,
    },
    {
      // The release has happened: waiting for the next one would keep the failure from the user.
      name: "a silent microphone: error with the toast at once, then the filtered result",
      steps: [start, stop, error, complete(filtered)],
      state: "filtered",
      toasts: 1,
    },
    {
      name: "an error after the release is told once, not again at the next release",
      steps: [start, stop, error, start, stop],
      state: "processing",
      toasts: 1,
    },
  ])("$name", async ({ steps, state, toasts = 0 }) => {
    const { result } = await mounted();
    await play(steps);
    expect(result.current.state).toBe(state);
    expect(callbacks.onErrorToast).toHaveBeenCalledTimes(toasts);
    if (toasts > 0) expect(callbacks.onErrorToast).toHaveBeenCalledWith("Microphone is not receiving audio");
  });

  it("keeps the last error's text for the pill", async () => {
    const { result } = await mounted();
    expect(result.current.lastError).toBeNull();
    await play([start, ["recording:error", "Model not on disk: /x/ggml-base.en.bin"]]);
    expect(result.current.lastError).toBe("Model not on disk: /x/ggml-base.en.bin");
  });

  it("returns from filtered to idle 800 ms after the last filtered result", async () => {
    const { result } = await mounted();
    await play([start, stop, complete(filtered)]);
    await act(() => vi.advanceTimersByTimeAsync(FILTERED_HOLD_MS - 100));
    await play([complete(filtered)]);
    await act(() => vi.advanceTimersByTimeAsync(FILTERED_HOLD_MS - 1));
    expect(result.current.state).toBe("filtered");
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(result.current.state).toBe("idle");
  });

  it("cancels the filtered hold on a start", async () => {
    const { result } = await mounted();
    await play([start, stop, complete(filtered), start]);
    await act(() => vi.advanceTimersByTimeAsync(FILTERED_HOLD_MS * 2));
    expect(result.current.state).toBe("recording");
  });

  it("keeps the suppression through a result that is not filtered", async () => {
    const { result } = await mounted();
    const steps = [start, error, stop, complete(unpasted), complete(filtered)];
    await play(steps);
    expect(result.current.state).toBe("idle");
    expect(result.current.lastTranscript).toBe("kept");
    expectErrorsLogged(steps);
  });

  it("passes pasted transcripts and error texts to the callbacks, logging the errors", async () => {
    const { result } = await mounted();
    await play([start, stop, complete(pasted), complete(unpasted), error]);
    expect(callbacks.onTranscript.mock.calls).toEqual([["hello world"]]);
    expect(callbacks.onError.mock.calls).toEqual([["Microphone is not receiving audio"]]);
    expectLogged("error", "[recording] error:", "Microphone is not receiving audio");
    expect(result.current.lastTranscript).toBe("kept");
  });
});

describe("toggleRecording", () => {
  it("starts, ignores a second click while the start is in flight, and stops with the reply as result", async () => {
    const { result } = await mounted();
    let first!: Promise<void>;
    act(() => void (first = result.current.toggleRecording()));
    expect(result.current.state).toBe("recording");
    await act(() => result.current.toggleRecording());
    expect(fake.callsTo("start_recording")).toHaveLength(1);
    fake.pending("start_recording")!.resolve(null);
    await act(() => first);

    let stopping!: Promise<void>;
    act(() => void (stopping = result.current.toggleRecording()));
    expect(result.current.state).toBe("processing");
    fake.pending("stop_recording")!.resolve(pasted);
    await act(() => stopping);
    expect(result.current.state).toBe("idle");
    expect(callbacks.onTranscript).toHaveBeenCalledWith("hello world");
  });

  it("does nothing while processing", async () => {
    const { result } = await mounted();
    await play([start, stop]);
    await act(() => result.current.toggleRecording());
    expect(result.current.state).toBe("processing");
    expect(fake.calls.filter((c) => c.command.endsWith("_recording"))).toHaveLength(0);
  });

  it("starts again from the error look", async () => {
    fake.respond("start_recording", () => null);
    const { result } = await mounted();
    await play([start, stop, error]);
    await act(() => result.current.toggleRecording());
    expect(result.current.state).toBe("recording");
    expect(fake.callsTo("start_recording")).toHaveLength(1);
  });

  it("shows the toast after a failed start, without suppressing the next filtered result", async () => {
    fake.respond("start_recording", () => {
      throw "No input device available";
    });
    const { result } = await mounted();
    await act(() => result.current.toggleRecording());
    expect(result.current.state).toBe("idle");
    expect(callbacks.onError).toHaveBeenCalledWith("No input device available");
    expect(callbacks.onErrorToast).toHaveBeenCalledWith("No input device available");
    expectLogged("error", "[recording] start failed:", "No input device available");

    await play([start, stop, complete(filtered)]);
    expect(result.current.state).toBe("filtered");
  });

  it("goes idle with the toast after a failed stop", async () => {
    fake.respond("stop_recording", () => {
      throw "command stop_recording not found";
    });
    const { result } = await mounted();
    await play([start]);
    await act(() => result.current.toggleRecording());
    expect(result.current.state).toBe("idle");
    expect(callbacks.onErrorToast).toHaveBeenCalledWith("command stop_recording not found");
    expectLogged("error", "[recording] stop failed:", "command stop_recording not found");
  });
});
