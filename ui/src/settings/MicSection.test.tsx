import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { renderSettings, settingsCore } from "../testing/settingsPage";
import { settle } from "../testing/settle";
import { expectLogged } from "../testing/console";
import { resetLastRecordingError, useRecordingErrorWatch } from "./lastRecordingError";

afterEach(resetLastRecordingError);

async function micTab(devices: () => unknown, stored: string | null = null) {
  const core = settingsCore({ microphone_device: stored });
  core.fake.respond("list_input_devices_cmd", devices);
  renderSettings({ initialTab: "microphone" });
  await settle();
  return core;
}

const select = () => screen.getByLabelText<HTMLSelectElement>("Input device");
const options = () => [...select().options].map((option) => [option.value, option.textContent]);

describe("Microphone tab", () => {
  it("shows Detecting devices… until the list arrives, then the default and each device in order", async () => {
    const core = settingsCore();
    renderSettings({ initialTab: "microphone" });
    await settle();
    expect(screen.getByText("Detecting devices…")).toBeTruthy();
    expect(document.getElementById("mic-select")).toBeNull();

    core.fake.pending("list_input_devices_cmd")!.resolve(["Built-in Audio Analog Stereo", "USB Mic", "USB Mic"]);
    await settle();
    expect(screen.queryByText("Detecting devices…")).toBeNull();
    expect(options()).toEqual([
      ["", "System default"],
      ["Built-in Audio Analog Stereo", "Built-in Audio Analog Stereo"],
      ["USB Mic", "USB Mic"],
      ["USB Mic", "USB Mic"],
    ]);
    expect(document.querySelector(".mic-section .settings-section__note")?.textContent).toBe(
      'Choose the microphone Quillorbant records from. "System default" follows the sound server\'s default ' +
        "input, set in your desktop's sound settings.",
    );
  });

  it.each<[string, () => unknown, string | null]>([
    ["no devices", () => [], null],
    [
      "a failed list",
      () => {
        throw "command list_input_devices_cmd failed";
      },
      "command list_input_devices_cmd failed",
    ],
  ])("with %s only System default is offered", async (_, devices, logged) => {
    await micTab(devices);
    expect(options()).toEqual([["", "System default"]]);
    if (logged !== null) expectLogged("error", logged);
  });

  it.each<[string | null, string]>([
    [null, ""],
    ["USB Mic", "USB Mic"],
  ])("a stored device %j selects %j and nothing is written", async (stored, shown) => {
    const { store } = await micTab(() => ["USB Mic"], stored);
    expect(select().value).toBe(shown);
    expect(options()).toEqual([
      ["", "System default"],
      ["USB Mic", "USB Mic"],
    ]);
    expect(store.saves).toHaveLength(0);
  });

  it("a stored device that is not connected is listed as such and selected", async () => {
    const { store } = await micTab(() => ["USB Mic"], "Unplugged Headset");
    expect(select().value).toBe("Unplugged Headset");
    expect(options()).toEqual([
      ["", "System default"],
      ["Unplugged Headset", "Unplugged Headset (not connected)"],
      ["USB Mic", "USB Mic"],
    ]);
    expect(store.saves).toHaveLength(0);
  });

  it.each<[string | null, string, string | null]>([
    [null, "USB Mic", "USB Mic"],
    ["USB Mic", "", null],
    // Without the entry for the missing device, the select showed System default and this was no change.
    ["Unplugged Headset", "", null],
    ["Unplugged Headset", "USB Mic", "USB Mic"],
  ])("from %j, choosing %j stores %j", async (stored, chosen, written) => {
    const { store } = await micTab(() => ["USB Mic"], stored);
    fireEvent.change(select(), { target: { value: chosen } });
    await settle();
    expect(store.saves.map((s) => s.microphone_device)).toEqual([written]);
  });
});

describe("Microphone tab's problem", () => {
  // The tab names the cause as the overlay's toast does, from the devices as they are and the last dictation.
  it.each([
    {
      name: "no sound server",
      serverAnswers: false,
      devices: [],
      stored: null,
      failed: null,
      text: "Sound server not runningNo sound server is running to record from. Start PulseAudio or PipeWire.",
    },
    {
      name: "no input device",
      serverAnswers: true,
      devices: [],
      stored: null,
      failed: null,
      text: "No microphone foundConnect a microphone or check the sound settings.",
    },
    {
      name: "the chosen device gone",
      serverAnswers: true,
      devices: ["Desk Microphone"],
      stored: "Travel Headset",
      failed: null,
      text: 'Microphone not connected"Travel Headset" is not connected. Connect it, or choose another microphone.',
    },
    {
      name: "the chosen device gone, and with it the last one",
      serverAnswers: true,
      devices: [],
      stored: "Travel Headset",
      failed: null,
      text: 'Microphone not connected"Travel Headset" is not connected. Connect it, or choose another microphone.',
    },
    {
      name: "a capture that failed",
      serverAnswers: true,
      devices: ["Desk Microphone"],
      stored: null,
      failed: "Audio device error: the recording stream failed and no sound arrived",
      text: "Recording failedThe microphone could not be opened or stopped sending sound. Check it, or choose another.",
    },
    {
      name: "a failure the devices now contradict",
      serverAnswers: true,
      devices: ["Desk Microphone"],
      stored: null,
      failed: "Microphone unavailable: the sound server is not running or not reachable.",
      text: null,
    },
  ])("$name", async ({ serverAnswers, devices, stored, failed, text }) => {
    const core = settingsCore({ microphone_device: stored });
    core.fake
      .respond("list_input_devices_cmd", () => devices)
      .respond("check_permissions", () => ({
        accessibility: true,
        microphone: serverAnswers,
        microphone_status: serverAnswers ? "authorized" : "restricted",
        binary_path: "",
      }));
    const watch = render(<Watch />);
    await settle();
    if (failed !== null) core.fake.deliver("recording:error", failed);
    renderSettings({ initialTab: "microphone" });
    await settle();
    const problem = document.querySelector(".mic-section__problem");
    expect(problem === null ? null : problem.textContent?.replace("Check again", "")).toBe(text);
    watch.unmount();
  });

  it("looks again on Check again, and a pasted dictation clears a past failure", async () => {
    const core = settingsCore();
    let devices: string[] = [];
    core.fake
      .respond("list_input_devices_cmd", () => devices)
      .respond("check_permissions", () => ({
        accessibility: true,
        microphone: true,
        microphone_status: "authorized",
        binary_path: "",
      }));
    render(<Watch />);
    await settle();
    core.fake.deliver("recording:error", "Audio device error: the recording stream failed and no sound arrived");
    renderSettings({ initialTab: "microphone" });
    await settle();
    expect(screen.getByText("No microphone found")).toBeTruthy();
    devices = ["Desk Microphone"];
    fireEvent.click(screen.getByRole("button", { name: "Check again" }));
    await settle();
    expect(screen.getByText("Recording failed")).toBeTruthy();
    core.fake.deliver("transcription:complete", { transcript: "hello", pasted: true, filtered: false });
    await settle();
    expect(document.querySelector(".mic-section__problem")).toBeNull();
  });
});

function Watch() {
  useRecordingErrorWatch();
  return null;
}
