import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { overlayStatusText, overlayVisibility } from "./overlayVisibility";

const NOW = Date.UTC(2026, 11, 16, 13, 0, 0);

describe("overlay visibility", () => {
  it.each([
    [false, undefined, "visible", "Visible"],
    [false, null, "visible", "Visible"],
    [false, NOW + 3_600_000, "visible", "Visible"],
    [false, NOW - 1, "visible", "Visible"],
    [true, undefined, "hidden", "Hidden until you show it"],
    [true, null, "hidden", "Hidden until you show it"],
    [true, 0, "hidden", "Hidden until you show it"],
    [true, NOW - 1, "hidden", "Hidden until you show it"],
    [true, NOW, "hidden", "Hidden until you show it"],
  ])("hidden %s, until %s: %s", (hidden, until, visibility, text) => {
    const settings = { overlay_hidden: hidden, overlay_hidden_until: until };
    expect(overlayVisibility(settings, NOW)).toBe(visibility);
    expect(overlayStatusText(settings, NOW)).toBe(text);
  });

  describe("in a pinned zone and language", () => {
    const saved = { TZ: process.env.TZ, LANG: process.env.LANG };
    beforeAll(() => Object.assign(process.env, { TZ: "America/New_York", LANG: "en_US.UTF-8" }));
    afterAll(() => {
      for (const [key, value] of Object.entries(saved)) {
        if (value === undefined) delete process.env[key];
        else process.env[key] = value;
      }
    });

    it.each([
      [Date.UTC(2026, 11, 16, 14, 5, 59), "Hidden until 09:05 AM"],
      [Date.UTC(2026, 11, 17, 4, 30), "Hidden until 11:30 PM"],
    ])("a timed hide until %i names its end in local hours and minutes: %j", (until, text) => {
      const settings = { overlay_hidden: true, overlay_hidden_until: until };
      expect(overlayVisibility(settings, NOW)).toBe("timed");
      expect(overlayStatusText(settings, NOW)).toBe(text);
    });
  });
});
