// Day groups of the history list and the time shown on each row, in local calendar days.
import type { TranscriptionEntry } from "../types";

export interface DayGroup {
  date: string;
  entries: TranscriptionEntry[];
}

// Making a formatter costs the engine about a millisecond, using one almost nothing: the list keeps one per
// locale, form and time zone. A formatter keeps the zone it was made in; the offsets of January and July tell
// a changed zone apart.
const formatters = new Map<string, Intl.DateTimeFormat>();
function formatter(locale: string | undefined, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const zone = `${new Date(2024, 0, 1).getTimezoneOffset()}/${new Date(2024, 6, 1).getTimezoneOffset()}`;
  const key = `${locale ?? ""}|${JSON.stringify(options)}|${zone}`;
  let made = formatters.get(key);
  if (!made) formatters.set(key, (made = new Intl.DateTimeFormat(locale, options)));
  return made;
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/**
 * "Today", "Yesterday" or the short month and day ("Mar 5") of a time. Days are calendar days in local time:
 * the day before is found by the calendar, not by subtracting 24 hours, so days of 23 or 25 hours around a
 * daylight-saving change and the ends of months and years count right. `locale` defaults to the user's.
 */
export function dayGroupLabel(timestampMs: number, now: Date = new Date(), locale?: string): string {
  const day = new Date(timestampMs);
  if (sameDay(day, now)) return "Today";
  // Noon, so that a day whose midnight is skipped by a clock change still has the hour.
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1, 12);
  if (sameDay(day, yesterday)) return "Yesterday";
  return formatter(locale, { month: "short", day: "numeric" }).format(day);
}

/**
 * The entries (oldest first, as the core keeps them) newest first, in runs of consecutive entries that share
 * a label. Entries are not sorted by time, so groups that are not neighbours may carry the same label.
 */
export function groupByDay(entries: readonly TranscriptionEntry[], now: Date = new Date(), locale?: string): DayGroup[] {
  const groups: DayGroup[] = [];
  for (let i = entries.length - 1; i >= 0; i--) {
    const entry = entries[i];
    const date = dayGroupLabel(entry.timestamp_ms, now, locale);
    const last = groups[groups.length - 1];
    if (last && last.date === date) last.entries.push(entry);
    else groups.push({ date, entries: [entry] });
  }
  return groups;
}

/** The hour and minute of a time, two digits each, on the locale's clock ("09:05 AM" in US English). */
export function formatEntryTime(timestampMs: number, locale?: string): string {
  return formatter(locale, { hour: "2-digit", minute: "2-digit" }).format(timestampMs);
}
