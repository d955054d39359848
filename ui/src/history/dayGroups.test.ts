import { afterAll, describe, expect, it } from "vitest";
import type { TranscriptionEntry } from "../types";
import { dayGroupLabel, formatEntryTime, groupByDay } from "./dayGroups";

const originalZone = process.env.TZ;
afterAll(() => {
  process.env.TZ = originalZone;
});

// "YYYY-MM-DD HH:MM" as local time in the zone now in force.
function local(text: string): Date {
  const [, y, mo, d, h, mi] = /^(\d+)-(\d+)-(\d+) (\d+):(\d+)$/.exec(text)!.map(Number);
  return new Date(y, mo - 1, d, h, mi);
}

function entry(at: Date, text = "x"): TranscriptionEntry {
  return { text, timestamp_ms: at.getTime(), model_id: "base.en" };
}

describe("dayGroupLabel", () => {
  it.each([
    ["UTC", "2024-06-10 12:00", "2024-06-10 00:00", "Today"],
    ["UTC", "2024-06-10 00:00", "2024-06-09 23:59", "Yesterday"],
    ["UTC", "2024-06-10 23:59", "2024-06-08 23:59", "Jun 8"],
    ["UTC", "2024-06-10 12:00", "2024-06-11 09:00", "Jun 11"],
    // Month and year ends.
    ["Europe/Berlin", "2024-03-01 00:00", "2024-02-29 23:59", "Yesterday"],
    ["Europe/Berlin", "2024-03-01 00:00", "2024-02-28 23:59", "Feb 28"],
    ["Europe/Berlin", "2025-01-01 00:00", "2024-12-31 23:59", "Yesterday"],
    ["Europe/Berlin", "2025-01-01 08:00", "2024-12-31 00:00", "Yesterday"],
    ["Europe/Berlin", "2025-01-01 08:00", "2024-12-30 23:59", "Dec 30"],
    // 31 March 2024 has 23 hours in Berlin, 27 October 25: the day before is the calendar's.
    ["Europe/Berlin", "2024-04-01 08:00", "2024-03-31 00:00", "Yesterday"],
    ["Europe/Berlin", "2024-04-01 08:00", "2024-03-30 23:30", "Mar 30"],
    ["Europe/Berlin", "2024-03-31 23:30", "2024-03-31 00:10", "Today"],
    ["Europe/Berlin", "2024-10-28 08:00", "2024-10-27 00:30", "Yesterday"],
    ["Europe/Berlin", "2024-10-27 23:59", "2024-10-27 00:01", "Today"],
    // Days far from UTC's: local calendar days, not UTC ones.
    ["Pacific/Kiritimati", "2024-06-10 13:00", "2024-06-10 01:00", "Today"],
    ["America/Los_Angeles", "2024-06-10 20:00", "2024-06-09 22:00", "Yesterday"],
    // A day whose midnight the clock skips (Santiago, 8 September 2024).
    ["America/Santiago", "2024-09-09 09:00", "2024-09-08 01:00", "Yesterday"],
    ["America/Santiago", "2024-09-08 09:00", "2024-09-07 23:59", "Yesterday"],
  ])("in %s at %s, an entry of %s is under %s", (zone, now, at, label) => {
    process.env.TZ = zone;
    expect(dayGroupLabel(local(at).getTime(), local(now), "en-US")).toBe(label);
  });
});

describe("groupByDay", () => {
  it("lists newest first in runs of neighbours with one label, years not told apart", () => {
    process.env.TZ = "Europe/Berlin";
    const now = local("2024-03-05 18:00");
    const entries = [
      entry(local("2023-03-05 10:00"), "a year ago"),
      entry(local("2024-03-05 09:00"), "this morning"),
      entry(local("2024-03-03 10:00"), "out of order"),
      entry(local("2024-03-04 23:59"), "last night"),
      entry(local("2024-03-04 08:00"), "yesterday morning"),
      entry(local("2024-03-05 17:00"), "just now"),
    ];
    const groups = groupByDay(entries, now, "en-US");
    expect(groups.map((g) => [g.date, g.entries.map((e) => e.text)])).toEqual([
      ["Today", ["just now"]],
      ["Yesterday", ["yesterday morning", "last night"]],
      ["Mar 3", ["out of order"]],
      ["Today", ["this morning"]],
      ["Mar 5", ["a year ago"]],
    ]);
  });

  it("has no groups for no entries", () => {
    expect(groupByDay([], new Date())).toEqual([]);
  });
});

describe("formatEntryTime", () => {
  it.each([
    ["2024-06-10 09:05", "en-US", "09:05 AM"],
    ["2024-06-10 21:30", "en-US", "09:30 PM"],
    ["2024-06-10 00:00", "en-US", "12:00 AM"],
    ["2024-06-10 21:30", "en-GB", "21:30"],
    ["2024-06-10 07:03", "de-DE", "07:03"],
  ])("%s in %s reads %s", (at, locale, text) => {
    process.env.TZ = "Europe/Berlin";
    expect(formatEntryTime(local(at).getTime(), locale)).toBe(text);
  });
});
