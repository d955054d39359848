import { describe, expect, it } from "vitest";
import type { AppSettings } from "../types";
import { changedFields, serialQueue, withFields } from "./saveSettings";

const BASE: AppSettings = {
  active_model: "base.en",
  default_mode: "general",
  overlay_position: { x: 0, y: 0 },
  overlay_hidden: false,
  theme: "dark",
  overlay_color: "#141414",
  overlay_accent_color: "#ffffff",
};

describe("changed fields", () => {
  it.each<[string, Partial<AppSettings>, string[]]>([
    ["nothing", {}, []],
    ["the mode", { default_mode: "code" }, ["default_mode"]],
    ["two colours", { overlay_color: "#1e293b", overlay_accent_color: "#22d3ee" }, ["overlay_color", "overlay_accent_color"]],
    ["a position moved on one axis", { overlay_position: { x: 0, y: 5 } }, ["overlay_position"]],
    ["a device chosen", { microphone_device: "USB mic" }, ["microphone_device"]],
    ["the default device, written as null", { microphone_device: null }, []],
    ["a timed hide ended", { overlay_hidden_until: null }, []],
  ])("%s", (_, change, fields) => {
    expect(changedFields(BASE, { ...BASE, ...change })).toEqual(fields);
  });

  it("a device set back to the default is a change", () => {
    expect(changedFields({ ...BASE, microphone_device: "USB mic" }, { ...BASE, microphone_device: null })).toEqual([
      "microphone_device",
    ]);
  });

  it("only the named fields are taken; the rest stays as stored, and a cleared optional field becomes null", () => {
    const stored = { ...BASE, overlay_position: { x: 640, y: 20 }, microphone_device: "USB mic" };
    const changes = { ...BASE, default_mode: "email", theme: "light" };
    expect(withFields(stored, changes, ["default_mode", "microphone_device"])).toEqual({
      ...stored,
      default_mode: "email",
      microphone_device: null,
    });
  });
});

describe("serial queue", () => {
  it("starts each task after the one before has settled, failed ones included", async () => {
    const enqueue = serialQueue();
    const order: string[] = [];
    let releaseFirst!: () => void;
    const first = enqueue(
      () =>
        new Promise<void>((_, reject) => {
          order.push("first started");
          releaseFirst = () => reject("first failed");
        }),
    );
    const second = enqueue(async () => {
      order.push("second started");
      return 2;
    });
    await Promise.resolve();
    await Promise.resolve();
    expect(order).toEqual(["first started"]);
    releaseFirst();
    await expect(first).rejects.toBe("first failed");
    await expect(second).resolves.toBe(2);
    expect(order).toEqual(["first started", "second started"]);
  });
});
