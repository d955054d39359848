import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { renderSettings, settingsCore } from "../testing/settingsPage";
import { settle } from "../testing/settle";
import { expectLogged } from "../testing/console";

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
