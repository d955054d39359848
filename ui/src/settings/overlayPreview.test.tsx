import { act, cleanup, render } from "@testing-library/react";
import { expect, it, vi } from "vitest";
import { Overlay } from "../overlay/Overlay";
import { allowLogged } from "../testing/console";
import { installFakeBridge } from "../testing/fakeBridge";
import { settingsWith } from "../testing/settings";
import { openTab } from "../testing/settingsPage";

// The classes of a pill and of what it holds, the bars' own left out.
const looks = (pills: Element[]) =>
  pills.map((pill) => ({ pill: [...pill.classList], parts: [...pill.children].map((part) => part.className) }));

it("the preview's pills are the overlay's recording and branded pills, drawn by the same classes", async () => {
  vi.useFakeTimers();
  allowLogged("error", "[recording] error:", expect.any(String));
  const fake = installFakeBridge({ label: "overlay" }).respond("get_settings", () => settingsWith());
  Object.assign(fake.window.state, { innerSize: { width: 128, height: 40 }, outerPosition: { x: 576, y: 20 } });
  const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
  render(<Overlay />);
  await flush();
  const seen: Element[] = [];
  for (const [event, payload] of [
    ["hotkey:start_recording", null],
    ["hotkey:stop_recording", null],
    ["transcription:complete", { transcript: "hi", pasted: true, filtered: false }],
  ] as const) {
    fake.deliver(event, payload);
    await flush();
    await flush();
    if (event !== "hotkey:stop_recording") seen.push(document.querySelector(".overlay-pill")!.cloneNode(true) as Element);
  }
  const [recording, branded] = looks(seen);
  cleanup();
  vi.useRealTimers();

  await openTab("overlay");
  const [idlePreview, recordingPreview] = looks([...document.querySelectorAll(".overlay-settings__preview-pill")]);
  expect(idlePreview.parts).toEqual(branded.parts);
  expect(recordingPreview.parts).toEqual(recording.parts);
  for (const preview of [idlePreview, recordingPreview]) {
    expect(preview.pill).toEqual(["overlay-pill", "overlay-settings__preview-pill"]);
  }
});
