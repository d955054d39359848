// The usage strip's days laid out in week columns, Monday first. All day arithmetic works on local noon, so
// that stepping by calendar days never skips or repeats a day at a daylight-saving change.
import type { ActivityDayView } from "../types";

export type CellKind = "day" | "pad" | "future";

export interface UsageCell {
  date: string;
  level: number;
  words: number;
  kind: CellKind;
}

export type UsageWeek = UsageCell[];

export const WEEKDAY_LETTERS = ["M", "T", "W", "T", "F", "S", "S"] as const;
export const EMPTY_WEEKS = 13;

/** 12:00 local time on the day of a key YYYY-MM-DD. */
export function dayKeyToLocalNoon(key: string): Date {
  const [year, month, day] = key.split("-").map(Number);
  return new Date(year, month - 1, day, 12);
}

/** The local calendar day of a time, as YYYY-MM-DD. */
export function toDayKey(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${String(date.getFullYear()).padStart(4, "0")}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/** 0 for Monday up to 6 for Sunday. */
export function mondayIndex(date: Date): number {
  return (date.getDay() + 6) % 7;
}

function addDays(noon: Date, days: number): Date {
  return new Date(noon.getFullYear(), noon.getMonth(), noon.getDate() + days, 12);
}

/** `weeks` weeks of seven pad cells, keyed "empty-{week}-{row}". */
export function emptyUsageWeeks(weeks: number): UsageWeek[] {
  return Array.from({ length: weeks }, (_, w) =>
    Array.from({ length: 7 }, (_, r): UsageCell => ({ date: `empty-${w}-${r}`, level: 0, words: 0, kind: "pad" })),
  );
}

/**
 * The days (oldest first) in whole weeks from the Monday on or before the first day to the Sunday on or after
 * the last: days before the first are pad cells, days after today future cells, days missing from the list
 * empty days.
 */
export function buildUsageWeeks(days: readonly ActivityDayView[], now: Date = new Date()): UsageWeek[] {
  if (days.length === 0) return emptyUsageWeeks(EMPTY_WEEKS);
  const byDate = new Map(days.map((day) => [day.date, day]));
  const first = dayKeyToLocalNoon(days[0].date);
  const last = dayKeyToLocalNoon(days[days.length - 1].date);
  const today = dayKeyToLocalNoon(toDayKey(now));
  const end = addDays(last, 6 - mondayIndex(last));
  const cells: UsageCell[] = [];
  for (let d = addDays(first, -mondayIndex(first)); d <= end; d = addDays(d, 1)) {
    const key = toDayKey(d);
    const listed = byDate.get(key);
    if (d > today) cells.push({ date: key, level: 0, words: 0, kind: "future" });
    else if (d < first) cells.push({ date: key, level: 0, words: 0, kind: "pad" });
    else if (listed) cells.push({ date: listed.date, level: listed.level, words: listed.words, kind: "day" });
    else cells.push({ date: key, level: 0, words: 0, kind: "day" });
  }
  const weeks: UsageWeek[] = [];
  for (let i = 0; i < cells.length; i += 7) weeks.push(cells.slice(i, i + 7));
  return weeks;
}
