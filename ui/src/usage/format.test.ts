import { afterAll, describe, expect, it } from "vitest";
import { dayWord, dayWordsText, figureOrDash, formatCount, formatDayLabel } from "./format";

const originalZone = process.env.TZ;
afterAll(() => {
  process.env.TZ = originalZone;
});

describe("formatCount", () => {
  it.each([
    [0, "en-US", "0"],
    [999, "en-US", "999"],
    [1000, "en-US", "1,000"],
    [1234567, "en-US", "1,234,567"],
    [1234567, "de-DE", "1.234.567"],
  ])("%d in %s reads %s", (count, locale, text) => {
    expect(formatCount(count, locale)).toBe(text);
  });
});

describe("durations and figures", () => {
  it.each([
    [0, "days", "-"],
    [1, "day", "1"],
    [2, "days", "2"],
    [365, "days", "365"],
  ])("%d: %s, %s", (n, word, figure) => {
    expect(dayWord(n)).toBe(word);
    expect(figureOrDash(n)).toBe(figure);
  });
});

describe("formatDayLabel", () => {
  // The label is the key's own day in every zone, also on the days of a clock change.
  it.each([
    ["UTC", "2025-01-06", "Mon, Jan 6"],
    ["Pacific/Kiritimati", "2025-01-06", "Mon, Jan 6"],
    ["Pacific/Pago_Pago", "2025-01-06", "Mon, Jan 6"],
    ["Europe/Berlin", "2024-03-31", "Sun, Mar 31"],
    ["America/Santiago", "2024-09-08", "Sun, Sep 8"],
  ])("in %s, %s reads %s", (zone, key, text) => {
    process.env.TZ = zone;
    expect(formatDayLabel(key, "en-US")).toBe(text);
  });
});

describe("dayWordsText", () => {
  it.each([
    [0, "No dictation"],
    [1, "1 words"],
    [4321, "4,321 words"],
  ])("%d words: %s", (words, text) => {
    expect(dayWordsText(words, "en-US")).toBe(text);
  });
});
