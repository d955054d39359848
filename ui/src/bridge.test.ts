import { afterEach, describe, expect, it, vi } from "vitest";
import { currentWindow, emit, getWindow, invoke, listen, subscription, windowLabel, type NativeBridge } from "./bridge";
import { installFakeBridge, removeFakeBridge } from "./testing/fakeBridge";
import { settingsWith } from "./testing/settings";
import type { AppSettings } from "./types";

afterEach(removeFakeBridge);

const settings: AppSettings = settingsWith();

// Lets queued promise callbacks run.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// A bridge whose invoke fails the way a broken native side might.
function brokenBridge(invoke: NativeBridge["invoke"]): void {
  window.__QUILLORBANT__ = { label: "main", invoke } as NativeBridge;
}

describe("invoke", () => {
  it("sends the command with its argument object and resolves with the JSON result", async () => {
    const fake = installFakeBridge().respond("get_settings", () => settings);

    await expect(invoke("get_settings")).resolves.toEqual(settings);
    const load = invoke("load_model", { modelId: "small.en" });
    fake.pending("load_model")!.resolve(null);
    await expect(load).resolves.toBeNull();

    expect(fake.calls.map(({ command, args }) => ({ command, args }))).toEqual([
      { command: "get_settings", args: {} },
      { command: "load_model", args: { modelId: "small.en" } },
    ]);
  });

  it.each([
    {
      what: "the core's error text",
      setUp: () =>
        installFakeBridge().respond("load_model", () => {
          throw "Unknown model id: huge.en";
        }),
      text: "Unknown model id: huge.en",
    },
    {
      what: "a thrown Error",
      setUp: () =>
        brokenBridge(() => {
          throw new Error("channel closed");
        }),
      text: "channel closed",
    },
    { what: "a rejected record", setUp: () => brokenBridge(() => Promise.reject({ code: 7 })), text: '{"code":7}' },
    {
      what: "no bridge at all",
      setUp: () => undefined,
      text: "window.__QUILLORBANT__ is missing: this page runs only inside the application",
    },
  ])("rejects with plain text for $what", async ({ setUp, text }) => {
    setUp();
    const failure = await invoke("load_model", { modelId: "huge.en" }).catch((error: unknown) => error);
    expect(failure).toBe(text);
  });
});

describe("events", () => {
  it("hands {event, payload} to the handler until it is unlistened", async () => {
    const fake = installFakeBridge();
    const heard = vi.fn();
    const unlisten = await listen("recording:error", heard);

    fake.deliver("recording:error", 'Microphone "USB" </script> – ünïcode');
    unlisten();
    unlisten();
    fake.deliver("recording:error", "after");

    expect(heard.mock.calls).toEqual([[{ event: "recording:error", payload: 'Microphone "USB" </script> – ünïcode' }]]);
    expect(fake.listenerCount("recording:error")).toBe(0);
  });

  it("ends a subscription whose clean-up ran before its registration finished", async () => {
    const fake = installFakeBridge();
    const heard = vi.fn();
    const end = subscription(listen("overlay:hover", heard));
    end();
    await settle();

    expect(fake.deliver("overlay:hover")).toBe(0);
    expect(heard).not.toHaveBeenCalled();
  });

  it("delivers an emitted event to every listener of this window too", async () => {
    const fake = installFakeBridge({ label: "overlay" });
    const heard = vi.fn();
    const end = subscription(listen("app:open_settings", heard));
    await settle();

    await emit("app:open_settings", { tab: "microphone" });
    end();

    expect(fake.emitted).toEqual([{ event: "app:open_settings", payload: { tab: "microphone" } }]);
    expect(heard).toHaveBeenCalledWith({ event: "app:open_settings", payload: { tab: "microphone" } });
    expect(fake.listenerCount("app:open_settings")).toBe(0);
  });
});

describe("windows", () => {
  it("reads the label synchronously and drives the calling window", async () => {
    const fake = installFakeBridge({ label: "overlay" });
    fake.window.state.scaleFactor = 2;
    const moves = vi.fn();
    const stopMoves = await currentWindow.onMoved(moves);

    expect(windowLabel()).toBe("overlay");
    await currentWindow.setSize({ width: 56, height: 32 });
    await currentWindow.setPosition({ x: 900, y: 40 });
    await currentWindow.startDragging();
    stopMoves();
    fake.window.moveTo({ x: 1, y: 1 });

    await expect(currentWindow.innerSize()).resolves.toEqual({ width: 112, height: 64 });
    expect(moves.mock.calls).toEqual([[{ x: 900, y: 40 }]]);
    expect(fake.window.state.dragStarts).toBe(1);
    fake.window.failures.set("focus", "window is gone");
    await expect(currentWindow.focus()).rejects.toBe("window is gone");
  });

  it("finds another window by label, or none", async () => {
    const fake = installFakeBridge({ label: "overlay" });
    const main = fake.windows.get("main")!;
    main.state.visible = false;

    const found = await getWindow("main");
    await found!.show();
    await found!.focus();

    expect(main.state).toMatchObject({ visible: true, focused: true });
    await expect(getWindow("settings")).resolves.toBeNull();
  });
});
