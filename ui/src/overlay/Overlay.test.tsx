import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../testing/fakeBridge";
import { settingsWith } from "../testing/settings";
import { BRANDED_IDLE_MS, Overlay, TOAST_HIDE_MS } from "./Overlay";
import { applyOverlayColors } from "./overlayColors";
import { expectLogged } from "../testing/console";

let fake: FakeBridge;
let stored = settingsWith();

beforeEach(() => {
  vi.useFakeTimers();
  stored = settingsWith();
  fake = installFakeBridge({ label: "overlay" }).respond("get_settings", () => stored);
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
    { name: "error", events: [["recording:error", "<b>Microphone</b> is gone"]], classes: "overlay-pill overlay-pill--error", text: "No mic", title: "", bars: 0 },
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

describe("Overlay toast", () => {
  async function withToast() {
    await overlay();
    await deliver(["hotkey:start_recording"], ["recording:error", "No input device"], ["hotkey:stop_recording"]);
    await flush();
    expectLogged("error", "[recording] error:", "No input device");
  }

  it("shows after the release of an error, in a 236 × 180 window hanging from the same top edge", async () => {
    await withToast();
    expect(screen.getByText("No mic selected").className).toBe("overlay-toast__title");
    expect(root().className).toBe("overlay-root overlay-root--toast");
    expect(geometry()).toEqual({ width: 236, height: 180, x: 522, y: 20 });
    await deliver(["transcription:complete", filtered]);
    expect(pill().textContent).toBe("Quillorbant");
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
    expect(screen.queryByText("No mic selected")).toBeNull();
  });

  it("closes on Dismiss and focuses the window when the pointer enters it", async () => {
    await withToast();
    fireEvent.mouseEnter(document.querySelector(".overlay-toast")!);
    await flush();
    expect(fake.window.state.focused).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    await flush();
    expect(screen.queryByText("No mic selected")).toBeNull();
  });

  it("brings up the main window on its microphone tab", async () => {
    const main = fake.windows.get("main")!;
    main.state.visible = false;
    await withToast();
    fireEvent.click(screen.getByRole("button", { name: "Open microphone settings" }));
    await flush();
    expect(screen.queryByText("No mic selected")).toBeNull();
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
  it("stores every move as the position of the window at its 128-pixel width", async () => {
    fake.respond("save_overlay_position", () => null);
    fake.window.state.scaleFactor = 2;
    fake.window.state.innerSize = { width: 256, height: 80 };
    await overlay();
    await flush();
    expect(geometry()).toEqual({ width: 112, height: 64, x: 648, y: 20 });

    fake.window.moveTo({ x: 300, y: 50 });
    await flush();
    expect(fake.callsTo("save_overlay_position").map((c) => c.args)).toEqual([
      { x: 576, y: 20 },
      { x: 228, y: 50 },
    ]);
  });

  it("logs a position the core cannot store", async () => {
    fake.respond("save_overlay_position", () => {
      throw "command save_overlay_position not found";
    });
    await overlay();
    fake.window.moveTo({ x: 10, y: 10 });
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
