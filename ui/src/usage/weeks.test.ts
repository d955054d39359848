import { afterAll, describe, expect, it } from "vitest";
import type { ActivityDayView } from "../types";
import { buildUsageWeeks, dayKeyToLocalNoon, emptyUsageWeeks, mondayIndex, toDayKey } from "./weeks";

const originalZone = process.env.TZ;
afterAll(() => {
  process.env.TZ = originalZone;
});

// The core's 90 days ending on `today`, oldest first.
function ninetyDays(today: string, words: (i: number) => number = () => 0): ActivityDayView[] {
  const end = dayKeyToLocalNoon(today);
  return Array.from({ length: 90 }, (_, i) => {
    const day = new Date(end.getFullYear(), end.getMonth(), end.getDate() - 89 + i, 12);
    const w = words(i);
    return { date: toDayKey(day), level: w > 0 ? 1 : 0, words: w };
  });
}

const kinds = (week: { kind: string }[]) => week.map((c) => c.kind[0]).join("");

describe("buildUsageWeeks", () => {
  // d: day, p: pad, f: future.
  it.each([
    ["a Monday", "Europe/Berlin", "2024-06-03", 14, "ppddddd", "dffffff"],
    ["a Sunday", "Europe/Berlin", "2024-06-02", 13, "pdddddd", "ddddddd"],
    ["a Saturday", "Europe/Berlin", "2024-06-01", 13, "ddddddd", "ddddddf"],
    ["a Wednesday after the spring change", "Europe/Berlin", "2024-04-03", 14, "ppppddd", "dddffff"],
    ["a Monday after the autumn change", "America/New_York", "2024-11-04", 14, "ppddddd", "dffffff"],
    ["a Tuesday in a year's first week", "Pacific/Auckland", "2025-01-07", 14, "pppdddd", "ddfffff"],
  ])("today %s (%s, %s): %d weeks", (_day, zone, today, count, firstWeek, lastWeek) => {
    process.env.TZ = zone;
    const days = ninetyDays(today);
    const weeks = buildUsageWeeks(days, dayKeyToLocalNoon(today));
    expect(weeks).toHaveLength(count);
    expect(kinds(weeks[0])).toBe(firstWeek);
    expect(kinds(weeks[weeks.length - 1])).toBe(lastWeek);
    const cells = weeks.flat();
    // Every calendar day once, in order, each in its own weekday row.
    const keys = cells.map((c) => c.date);
    expect(new Set(keys).size).toBe(keys.length);
    weeks.forEach((week) => week.forEach((cell, row) => expect(mondayIndex(dayKeyToLocalNoon(cell.date))).toBe(row)));
    expect(cells.filter((c) => c.kind === "day").map((c) => c.date)).toEqual(days.map((d) => d.date));
  });

  it("carries each listed day's level and words and fills a missing day with an empty one", () => {
    process.env.TZ = "UTC";
    const days: ActivityDayView[] = [
      { date: "2024-06-03", level: 4, words: 900 },
      { date: "2024-06-05", level: 1, words: 12 },
    ];
    const [week] = buildUsageWeeks(days, dayKeyToLocalNoon("2024-06-06"));
    expect(week).toEqual([
      { date: "2024-06-03", level: 4, words: 900, kind: "day" },
      { date: "2024-06-04", level: 0, words: 0, kind: "day" },
      { date: "2024-06-05", level: 1, words: 12, kind: "day" },
      { date: "2024-06-06", level: 0, words: 0, kind: "day" },
      { date: "2024-06-07", level: 0, words: 0, kind: "future" },
      { date: "2024-06-08", level: 0, words: 0, kind: "future" },
      { date: "2024-06-09", level: 0, words: 0, kind: "future" },
    ]);
  });

  it("lays out nothing as the 13 empty weeks", () => {
    expect(buildUsageWeeks([])).toEqual(emptyUsageWeeks(13));
  });
});

describe("emptyUsageWeeks", () => {
  it("keys each pad cell by week and row", () => {
    const weeks = emptyUsageWeeks(2);
    expect(weeks.map((w) => w.map((c) => c.date))).toEqual([
      ["empty-0-0", "empty-0-1", "empty-0-2", "empty-0-3", "empty-0-4", "empty-0-5", "empty-0-6"],
      ["empty-1-0", "empty-1-1", "empty-1-2", "empty-1-3", "empty-1-4", "empty-1-5", "empty-1-6"],
    ]);
    expect(weeks.flat().every((c) => c.kind === "pad" && c.level === 0 && c.words === 0)).toBe(true);
  });
});

describe("day keys", () => {
  it.each([
    ["Europe/Berlin", "2024-03-31"],
    ["Europe/Berlin", "2024-10-27"],
    ["America/Santiago", "2024-09-08"],
    ["UTC", "0999-01-01"],
  ])("in %s, %s survives local noon and back", (zone, key) => {
    process.env.TZ = zone;
    const noon = dayKeyToLocalNoon(key);
    expect(noon.getHours()).toBe(12);
    expect(toDayKey(noon)).toBe(key);
  });
});
