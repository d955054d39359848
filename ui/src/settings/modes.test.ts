import { describe, expect, it } from "vitest";
import { modeEntry, normalizeMode } from "./modes";

describe("normalizeMode", () => {
  it.each([
    ["general", "general"],
    ["finance", "finance"],
    ["writing", "dictation"],
    ["coding", "code"],
    ["chat", "slack"],
    ["  Medical ", "medical"],
    ["CHAT", "slack"],
    ["\tLegal\n", "legal"],
    ["", "general"],
    ["unknown", "general"],
    ["toString", "general"],
    ["constructor", "general"],
    ["email-ish", "general"],
  ])("%j reads as %j", (stored, mode) => {
    expect(normalizeMode(stored)).toBe(mode);
  });

  it.each([null, undefined])("a missing mode (%s) shows General", (stored) => {
    expect(modeEntry(stored).label).toBe("General");
  });
});
