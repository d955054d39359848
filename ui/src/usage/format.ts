// How the usage page writes its numbers and days; `locale` defaults to the user's.
import { dayKeyToLocalNoon } from "./weeks";

const counts = new Map<string, Intl.NumberFormat>();

/** A count with the locale's digit grouping ("12,345" in English). */
export function formatCount(count: number, locale?: string): string {
  // A formatter is costly to make and cheap to use: one per locale.
  let made = counts.get(locale ?? "");
  if (!made) counts.set(locale ?? "", (made = new Intl.NumberFormat(locale)));
  return made.format(count);
}

/** A whole number of days: "1 day", "2 days". */
export function dayWord(count: number): string {
  return count === 1 ? "day" : "days";
}

/** A figure that is 0 when it cannot be computed: "-" then, else the plain number. */
export function figureOrDash(value: number): string {
  return value > 0 ? String(value) : "-";
}

/** A day key as abbreviated weekday, month and day ("Mon, Jan 6" in US English). */
export function formatDayLabel(key: string, locale?: string): string {
  return dayKeyToLocalNoon(key).toLocaleDateString(locale, { weekday: "short", month: "short", day: "numeric" });
}

/** The words of a day in its tooltip: "{count} words", also for one, or "No dictation". */
export function dayWordsText(words: number, locale?: string): string {
  return words > 0 ? `${formatCount(words, locale)} words` : "No dictation";
}
