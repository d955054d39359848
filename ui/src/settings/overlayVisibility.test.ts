import { describe, expect, it } from "vitest";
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

  it("a timed hide names its end in the local time, hours and minutes", () => {
    // The test run pins the zone and the language.
    const settings = { overlay_hidden: true, overlay_hidden_until: Date.UTC(2026, 11, 16, 14, 5, 59) };
    expect(overlayVisibility(settings, NOW)).toBe("timed");
    expect(overlayStatusText(settings, NOW)).toBe("Hidden until 02:05 PM");
  });
});
