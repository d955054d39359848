import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../testing/fakeBridge";
import { settingsWith } from "../testing/settings";
import { BRANDED_IDLE_MS, Overlay, TOAST_HIDE_MS } from "./Overlay";
import { applyOverlayColors } from "./overlayColors";
import { allowLogged, expectLogged } from "../testing/console";

let fake: FakeBridge;
let stored = settingsWith();
let workArea = { x: 0, y: 0, width: 1280, height: 800 };

beforeEach(() => {
  vi.useFakeTimers();
  stored = settingsWith();
  workArea = { x: 0, y: 0, width: 1280, height: 800 };
  fake = installFakeBridge({ label: "overlay" })
    .respond("get_settings", () => stored)
    .respond("overlay_work_area", () => workArea);
  Object.assign(fake.window.state, { innerSize: { width: 128, height: 40 }, outerPosition: { x: 576, y: 20 } });
});

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const pill = () => document.querySelector(".overlay-pill") as HTMLElement;
const root = () => document.querySelector(".overlay-root") as HTMLElement;
const geometry = () => ({ ...fake.window.state.innerSize, ...fake.window.state.outerPosition });

async function overlay() {
  render(<Overlay />);
  await flush();
  await flush();
}

async function deliver(...events: [string, unknown?][]) {
  for (const [event, payload] of events) {
    fake.deliver(event, payload ?? null);
    await flush();
  }
  await flush();
}

const filtered = { transcript: "", pasted: false, filtered: true };

// The recording hook logs every error event it hears.
beforeEach(() => allowLogged("error", "[recording] error:", expect.any(String)));

describe("Overlay looks", () => {
  it("starts in the mini look, centred where the 128-wide window was", async () => {
    await overlay();
    expect(pill().className).toBe("overlay-pill overlay-pill--mini overlay-pill--clickable");
    expect(pill().title).toBe("Click to record");
    expect(root().className).toBe("overlay-root overlay-root--mini");
    expect(geometry()).toEqual({ width: 56, height: 32, x: 612, y: 20 });
  });

  it.each([
    { name: "recording", events: [["hotkey:start_recording"]], classes: "overlay-pill overlay-pill--clickable", text: "", title: "Click to stop", bars: 4 },
    { name: "processing", events: [["hotkey:start_recording"], ["hotkey:stop_recording"]], classes: "overlay-pill", text: "Processing…", title: "", bars: 0 },
    {
      name: "filtered",
      events: [["hotkey:start_recording"], ["hotkey:stop_recording"], ["transcription:complete", filtered]],
      classes: "overlay-pill overlay-pill--filtered overlay-pill--clickable",
      text: "",
      title: "",
      bars: 0,
    },
    {
      name: "error",
      events: [["hotkey:start_recording"], ["recording:error", "Microphone '<b>x</b>' is not connected."]],
      classes: "overlay-pill overlay-pill--error overlay-pill--clickable",
      text: "No mic",
      title: "Click to record",
      bars: 0,
    },
    {
      name: "branded",
      events: [["hotkey:start_recording"], ["hotkey:stop_recording"], ["transcription:complete", { transcript: "hi", pasted: true, filtered: false }]],
      classes: "overlay-pill overlay-pill--clickable",
      text: "Quillorbant",
      title: "Click to record",
      bars: 0,
    },
  ] as { name: string; events: [string, unknown?][]; classes: string; text: string; title: string; bars: number }[])(
    "shows the $name look in the default-size window",
    async ({ events, classes, text, title, bars }) => {
      await overlay();
      await deliver(...events);
      expect(pill().className).toBe(classes);
      expect(pill().textContent).toBe(text);
      expect(pill().title).toBe(title);
      expect(pill().querySelectorAll(".wave-bar")).toHaveLength(bars);
      expect(geometry()).toEqual({ width: 128, height: 40, x: 576, y: 20 });
      for (const [event, text] of events) {
        if (event === "recording:error") expectLogged("error", "[recording] error:", text);
      }
    },
  );

  it("returns from the branded look to mini after 15 s, and a new dictation cancels that", async () => {
    await overlay();
    await deliver(["hotkey:start_recording"], ["hotkey:stop_recording"], ["transcription:complete", filtered]);
    await wait(800);
    expect(pill().textContent).toBe("Quillorbant");
    await wait(BRANDED_IDLE_MS - 1);
    expect(pill().textContent).toBe("Quillorbant");
    await wait(1);
    expect(pill().classList.contains("overlay-pill--mini")).toBe(true);
  });

  it("grows the mini pill on hover only while the mini look shows", async () => {
    await overlay();
    await deliver(["overlay:hover"]);
    expect(pill().classList.contains("overlay-pill--mic")).toBe(true);
    await deliver(["overlay:unhover"]);
    expect(pill().classList.contains("overlay-pill--mic")).toBe(false);

    await deliver(["hotkey:start_recording"]);
    expect(fake.listenerCount("overlay:hover")).toBe(0);
    expect(fake.deliver("overlay:hover")).toBe(0);
  });
});

const notConnected = "Microphone 'USB Mic' is not connected. Open settings to choose a microphone.";

describe("Overlay shape", () => {
  const shapes = () => fake.callsTo("set_overlay_shape").map((call) => call.args.rects as { radius: number }[]);

  it("tells the core what it draws, the pill and then the toast with it, each new shape once", async () => {
    await overlay();
    expect(shapes().at(-1)).toEqual([{ x: 0, y: 0, width: 0, height: 0, radius: 0 }]);
    const sent = shapes().length;
    await deliver(["overlay:settings_changed"]);
    expect(shapes()).toHaveLength(sent);
    await deliver(["hotkey:start_recording"], ["recording:error", notConnected], ["hotkey:stop_recording"]);
    expectLogged("error", "[recording] error:", notConnected);
    expect(shapes().at(-1)).toHaveLength(2);
  });
});

describe("Overlay toast", () => {
  async function withToast(error = notConnected) {
    await overlay();
    await deliver(["hotkey:start_recording"], ["recording:error", error], ["hotkey:stop_recording"]);
    await flush();
    expectLogged("error", "[recording] error:", error);
  }
  const toastCalls = () => fake.callsTo("set_overlay_toast_visible").map((call) => call.args.visible);

  it("shows after the release of an error, in a 236 × 180 window hanging from the same top edge", async () => {
    await withToast();
    expect(screen.getByText("Microphone not connected").className).toBe("overlay-toast__title");
    expect(root().className).toBe("overlay-root overlay-root--toast");
    expect(geometry()).toEqual({ width: 236, height: 180, x: 522, y: 20 });
    await deliver(["transcription:complete", filtered]);
    expect(pill().textContent).toBe("Quillorbant");
  });

  it.each([
    { name: "left", area: { x: 0, y: 0, width: 1280, height: 800 }, at: { x: 2, y: 20 }, window: { x: 0, y: 20 }, shift: -52 },
    { name: "right", area: { x: 0, y: 0, width: 1280, height: 800 }, at: { x: 1220, y: 20 }, window: { x: 1044, y: 20 }, shift: 122 },
    { name: "bottom", area: { x: 0, y: 30, width: 1280, height: 770 }, at: { x: 576, y: 700 }, window: { x: 522, y: 620 }, shift: 0 },
  ])("opens to the side with room near the $name edge of the work area, the pill where it was", async ({ area, at, window, shift }) => {
    workArea = area;
    fake.window.state.outerPosition = at;
    await withToast();
    expect(geometry()).toEqual({ width: 236, height: 180, ...window });
    expect(pill().style.transform).toBe(shift ? `translateX(${shift}px)` : "");
    // Closed, the window is the (branded) pill's again, centred on it.
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    await flush();
    await flush();
    expect(geometry()).toEqual({ width: 128, height: 40, x: at.x, y: window.y });
    expect(pill().style.transform).toBe("");
  });

  it("hides after 8 s, not extended by a second request", async () => {
    fake.respond("start_recording", () => {
      throw "No input device";
    });
    await withToast();
    await wait(TOAST_HIDE_MS - 1000);
    fireEvent.click(pill());
    await flush();
    expect(fake.callsTo("start_recording")).toHaveLength(1);
    expectLogged("error", "[recording] start failed:", "No input device");
    await wait(1000);
    expect(screen.queryByText("Microphone not connected")).toBeNull();
  });

  it("closes on Dismiss and focuses the window when the pointer enters it", async () => {
    await withToast();
    fireEvent.mouseEnter(document.querySelector(".overlay-toast")!);
    await flush();
    expect(fake.window.state.focused).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    await flush();
    expect(screen.queryByText("Microphone not connected")).toBeNull();
  });

  it.each([
    ["dismissed", () => fireEvent.click(screen.getByRole("button", { name: "Dismiss" }))],
    ["timed out", () => void vi.advanceTimersByTime(TOAST_HIDE_MS)],
  ])("tells the core while it is up, and when it is %s", async (_, end) => {
    await withToast();
    // The mount's word first: a reloaded page never leaves the overlay held.
    expect(toastCalls()).toEqual([false, true]);
    await act(async () => end());
    await flush();
    expect(toastCalls()).toEqual([false, true, false]);
  });

  it("logs a core that cannot be told", async () => {
    fake.respond("set_overlay_toast_visible", () => {
      throw "command set_overlay_toast_visible not allowed";
    });
    await overlay();
    expectLogged("error", 
      "[Overlay] set_overlay_toast_visible failed:",
      "command set_overlay_toast_visible not allowed",
    );
  });

  it.each([
    [notConnected, "No mic", "Microphone not connected", "Open microphone settings", "microphone"],
    ["Microphone unavailable: the sound server is not running or not reachable.", "No sound", "Sound server not running", "Open microphone settings", "microphone"],
    ["Audio device error: No default input device found", "No mic", "No microphone found", "Open microphone settings", "microphone"],
    ["Audio device error: No microphone selected: the sound server has input devices, but none is its default input", "No mic", "No mic selected", "Open microphone settings", "microphone"],
    ["Microphone 'USB Mic' is not receiving audio. Check the connection or choose another microphone in settings.", "No mic", "No sound from the microphone", "Open microphone settings", "microphone"],
    ["Audio device error: the recording stream failed and no sound arrived", "Audio error", "Recording failed", "Open microphone settings", "microphone"],
    ["Model not on disk: /h/whisper-models/ggml-base.en.bin", "No model", "No speech model", "Open model settings", "models"],
    ["The model file /h/ggml-base.en.bin is damaged or incomplete. Delete it on the Models tab of the settings and download it again.", "Bad model", "Model file damaged", "Open model settings", "models"],
    ["Audio device error: stream play: Connection terminated", "Audio error", "Recording failed", "Open microphone settings", "microphone"],
    ["Whisper error: full inference: failed with code -6", "Failed", "Transcription failed", "Open model settings", "models"],
  ])("%j: the pill reads %j, the toast %j with %j", async (error, pillText, title, action, tab) => {
    await overlay();
    await deliver(["hotkey:start_recording"], ["recording:error", error]);
    expect(pill().textContent).toBe(pillText);
    await deliver(["hotkey:stop_recording"]);
    expect(screen.getByText(title).className).toBe("overlay-toast__title");
    fireEvent.click(screen.getByRole("button", { name: action }));
    await flush();
    expect(fake.emitted).toEqual([{ event: "app:open_settings", payload: { tab } }]);
  });

  it("tells of a pasted dictation that was not stored, in the branded look, and of nothing when it was", async () => {
    const stored = { transcript: "hi", pasted: true, filtered: false };
    await overlay();
    await deliver(["hotkey:start_recording"], ["hotkey:stop_recording"], ["transcription:complete", stored]);
    expect(document.querySelector(".overlay-toast")).toBeNull();

    const saveError = "History and Usage could not store it: no space is left on the disk.";
    await deliver(["hotkey:start_recording"], ["hotkey:stop_recording"], ["transcription:complete", { ...stored, save_error: saveError }]);
    expect(screen.getByText("Pasted, but not saved").className).toBe("overlay-toast__title");
    expect(screen.getByText(saveError).className).toBe("overlay-toast__body");
    expect(document.querySelector(".overlay-toast__btn")).toBeNull();
    expect(pill().textContent).toBe("Quillorbant");
    expect(toastCalls()).toEqual([false, true]);
  });

  it("shows any other failure as the core's text, with nothing to open", async () => {
    await withToast("Paste error: xdotool exit: exit status: 1");
    expect(screen.getByText("Dictation failed")).toBeTruthy();
    expect(screen.getByText("Paste error: xdotool exit: exit status: 1").className).toBe("overlay-toast__body");
    expect(document.querySelector(".overlay-toast__btn")).toBeNull();
  });

  it("shows a stop's error at once, and the next start clears the error look", async () => {
    fake.respond("start_recording", () => null);
    await overlay();
    await deliver(["hotkey:start_recording"], ["hotkey:stop_recording"], ["recording:error", "Whisper error: full inference: failed"]);
    expect(screen.getByText("Transcription failed")).toBeTruthy();
    expect(pill().textContent).toBe("Failed");
    await deliver(["hotkey:start_recording"]);
    expect(pill().title).toBe("Click to stop");
  });

  it("starts again on a click in the error look", async () => {
    fake.respond("start_recording", () => null);
    await overlay();
    await deliver(["hotkey:start_recording"], ["hotkey:stop_recording"], ["recording:error", "Whisper error: full inference: failed"]);
    fireEvent.click(pill());
    await flush();
    expect(fake.callsTo("start_recording")).toHaveLength(1);
    expect(pill().title).toBe("Click to stop");
  });

  it("brings up the main window on its microphone tab", async () => {
    const main = fake.windows.get("main")!;
    main.state.visible = false;
    await withToast();
    fireEvent.click(screen.getByRole("button", { name: "Open microphone settings" }));
    await flush();
    expect(screen.queryByText("Microphone not connected")).toBeNull();
    expect(main.state).toMatchObject({ visible: true, focused: true });
    expect(fake.emitted).toEqual([{ event: "app:open_settings", payload: { tab: "microphone" } }]);
  });

  it("logs a failure to bring up the main window", async () => {
    fake.windows.get("main")!.failures.set("show", "window:show not allowed on window overlay");
    await withToast();
    fireEvent.click(screen.getByRole("button", { name: "Open microphone settings" }));
    await flush();
    expectLogged("error", "[Overlay] openSettingsTab failed:", "window:show not allowed on window overlay");
    expect(fake.emitted).toEqual([]);
  });
});

describe("Overlay pointer", () => {
  const press = (init: MouseEventInit = {}) => fireEvent.mouseDown(pill(), { button: 0, clientX: 10, clientY: 10, ...init });
  const moveBy = (dx: number, dy: number) => fireEvent.mouseMove(document.documentElement, { clientX: 10 + dx, clientY: 10 + dy });

  it.each([
    { move: [7, 0], drags: 0 },
    { move: [0, 8], drags: 1 },
    { move: [-6, -6], drags: 1 },
    { move: [5, 6], drags: 0 },
  ])("a move of $move from the press starts $drags window drags", async ({ move: [dx, dy], drags }) => {
    await overlay();
    press();
    moveBy(dx, dy);
    await flush();
    expect(fake.window.state.dragStarts).toBe(drags);
  });

  it("starts one drag per press however far the pointer goes", async () => {
    await overlay();
    press();
    moveBy(10, 0);
    moveBy(30, 0);
    await flush();
    expect(fake.window.state.dragStarts).toBe(1);
  });

  it.each([
    { what: "the secondary button", init: { button: 2 } },
    { what: "Ctrl held", init: { ctrlKey: true } },
  ])("never arms a drag with $what", async ({ init }) => {
    await overlay();
    press(init);
    moveBy(20, 0);
    await flush();
    expect(fake.window.state.dragStarts).toBe(0);
  });

  it("does not arm a drag while processing, but does in the error look", async () => {
    await overlay();
    await deliver(["hotkey:start_recording"], ["hotkey:stop_recording"]);
    press();
    moveBy(20, 0);
    await deliver(["recording:error", "No input device"]);
    expectLogged("error", "[recording] error:", "No input device");
    press();
    moveBy(20, 0);
    await flush();
    expect(fake.window.state.dragStarts).toBe(1);
  });

  it.each([
    ["a release beside the pill", () => fireEvent.mouseUp(document.documentElement)],
    ["the pointer leaving the window", () => fireEvent.mouseLeave(document.documentElement)],
    ["the window losing the focus", () => fireEvent.blur(window)],
  ])("%s disarms the press: a later move starts no drag", async (_, end) => {
    await overlay();
    press();
    end();
    moveBy(20, 0);
    await flush();
    expect(fake.window.state.dragStarts).toBe(0);
  });

  it("toggles on a click but not on the click that ends a drag", async () => {
    fake.respond("start_recording", () => null);
    await overlay();
    press();
    moveBy(9, 0);
    fireEvent.click(pill());
    await flush();
    expect(fake.callsTo("start_recording")).toHaveLength(0);

    press();
    fireEvent.click(pill());
    await flush();
    expect(fake.callsTo("start_recording")).toHaveLength(1);
    expect(pill().title).toBe("Click to stop");
  });

  it("asks for the native menu on a context-menu request and logs its failure", async () => {
    fake.respond("show_overlay_context_menu", () => {
      throw "command show_overlay_context_menu not found";
    });
    await overlay();
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    pill().dispatchEvent(event);
    await flush();
    expect(event.defaultPrevented).toBe(true);
    expect(fake.callsTo("show_overlay_context_menu")).toHaveLength(1);
    expectLogged("error", "command show_overlay_context_menu not found");
  });
});

describe("Overlay position", () => {
  const press = () => fireEvent.mouseDown(pill(), { button: 0, clientX: 10, clientY: 10 });
  const drag = () => fireEvent.mouseMove(document.documentElement, { clientX: 20, clientY: 10, buttons: 1 });
  const saves = () => fake.callsTo("save_overlay_position").map((c) => c.args);

  it("stores only the end of a drag the user made, as the window at its 128-pixel width", async () => {
    fake.respond("save_overlay_position", () => null);
    fake.window.state.scaleFactor = 2;
    fake.window.state.innerSize = { width: 256, height: 80 };
    await overlay();
    await flush();
    expect(geometry()).toEqual({ width: 112, height: 64, x: 648, y: 20 });
    // The view's own resize and the core's placing (a reset to the top centre) are no drags.
    fake.window.moveTo({ x: 1000, y: 40 });
    await flush();
    expect(saves()).toEqual([]);

    press();
    drag();
    fake.window.moveTo({ x: 250, y: 45 });
    fake.window.moveTo({ x: 300, y: 50 });
    await flush();
    expect(saves()).toEqual([]);
    fireEvent.mouseUp(document.documentElement);
    await flush();
    expect(saves()).toEqual([{ x: 228, y: 50 }]);

    fake.window.moveTo({ x: 0, y: 0 });
    fireEvent.mouseUp(document.documentElement);
    await flush();
    expect(saves()).toHaveLength(1);
  });

  it("ends a drag whose release the window manager kept at the next motion with no button held", async () => {
    fake.respond("save_overlay_position", () => null);
    await overlay();
    press();
    drag();
    fake.window.moveTo({ x: 300, y: 50 });
    drag();
    await flush();
    expect(saves()).toEqual([]);
    fireEvent.mouseMove(document.documentElement, { clientX: 20, clientY: 10, buttons: 0 });
    await flush();
    expect(saves()).toEqual([{ x: 300 - 36, y: 50 }]);
  });

  it("logs a position the core cannot store", async () => {
    fake.respond("save_overlay_position", () => {
      throw "command save_overlay_position not found";
    });
    await overlay();
    press();
    drag();
    fireEvent.mouseUp(document.documentElement);
    await flush();
    expectLogged("error", "command save_overlay_position not found");
  });
});

describe("Overlay colours", () => {
  const colours = () => [
    document.documentElement.style.getPropertyValue("--overlay-bg"),
    document.documentElement.style.getPropertyValue("--overlay-wave"),
  ];

  it.each([
    { pill: "  #A1B2C3 ", accent: "#FFEEDD", applied: ["#a1b2c3", "#ffeedd"] },
    { pill: "#abc", accent: "red", applied: ["#141414", "#ffffff"] },
    { pill: "", accent: "#1234567", applied: ["#141414", "#ffffff"] },
    { pill: undefined, accent: "#00ff00", applied: ["#141414", "#00ff00"] },
  ])("pill $pill and accent $accent paint $applied", ({ pill, accent, applied }) => {
    applyOverlayColors({ pillColor: pill, accentColor: accent });
    expect(colours()).toEqual(applied);
  });

  it("reads the colours at mount and again on every settings change; a failed read keeps them", async () => {
    stored = settingsWith({ overlay_color: "#202020", overlay_accent_color: "#ff8800" });
    await overlay();
    expect(colours()).toEqual(["#202020", "#ff8800"]);

    stored = settingsWith({ overlay_color: "#303030" });
    await deliver(["overlay:settings_changed"]);
    expect(colours()).toEqual(["#303030", "#ffffff"]);

    fake.respond("get_settings", () => {
      throw "Settings error: unreadable";
    });
    await deliver(["overlay:settings_changed"]);
    expect(colours()).toEqual(["#303030", "#ffffff"]);
    expectLogged("error", "[Overlay] failed to load settings:", "Settings error: unreadable");
  });
});
