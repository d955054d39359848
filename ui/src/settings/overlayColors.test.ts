import { describe, expect, it } from "vitest";
import {
  ACCENT_COLOR_PRESETS,
  colorsAtDefault,
  DEFAULT_ACCENT_COLOR,
  DEFAULT_PILL_COLOR,
  normalizeAccentColor,
  normalizePillColor,
  overlayColors,
  PILL_COLOR_PRESETS,
} from "./overlayColors";

describe("overlay colour values", () => {
  it.each<[unknown, string | null]>([
    ["#1e293b", "#1e293b"],
    ["  #ABCDEF\n", "#abcdef"],
    ["#AbC123", "#abc123"],
    ["#fff", null],
    ["#ffff", null],
    ["#1234567", null],
    ["1e293b", null],
    ["#12345g", null],
    ["# 12345", null],
    ["red", null],
    ["rgb(1, 2, 3)", null],
    ["", null],
    ["   ", null],
    [null, null],
    [undefined, null],
    [42, null],
  ])("%j becomes %j, or the property's default", (value, expected) => {
    expect(normalizePillColor(value)).toBe(expected ?? DEFAULT_PILL_COLOR);
    expect(normalizeAccentColor(value)).toBe(expected ?? DEFAULT_ACCENT_COLOR);
  });

  it("each preset list starts with its default, and every preset is a valid colour", () => {
    expect(PILL_COLOR_PRESETS[0].value).toBe(DEFAULT_PILL_COLOR);
    expect(ACCENT_COLOR_PRESETS[0].value).toBe(DEFAULT_ACCENT_COLOR);
    for (const preset of [...PILL_COLOR_PRESETS, ...ACCENT_COLOR_PRESETS]) {
      expect(normalizePillColor(preset.value)).toBe(preset.value);
    }
  });

  it.each([
    [{}, true],
    [{ overlay_color: "#141414", overlay_accent_color: "#ffffff" }, true],
    [{ overlay_color: " #141414 ", overlay_accent_color: "#FFFFFF" }, true],
    [{ overlay_color: "blue", overlay_accent_color: "" }, true],
    [{ overlay_color: "#1e293b", overlay_accent_color: "#ffffff" }, false],
    [{ overlay_color: "#141414", overlay_accent_color: "#22d3ee" }, false],
  ])("colours of %j at default: %s", (settings, atDefault) => {
    expect(colorsAtDefault(overlayColors(settings))).toBe(atDefault);
  });
});
