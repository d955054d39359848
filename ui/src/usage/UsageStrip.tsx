// The last 90 days as week columns, Monday at the top, each day a square coloured by its words.
import { useRef, useState, type CSSProperties, type MouseEvent } from "react";
import { dayWordsText, formatDayLabel } from "./format";
import { buildUsageWeeks, EMPTY_WEEKS, emptyUsageWeeks, toDayKey, WEEKDAY_LETTERS, type UsageCell } from "./weeks";
import type { ActivityDayView } from "../types";

export const CELL_DELAY_MS = 6;

export interface UsageStripProps {
  days: readonly ActivityDayView[];
  ghost?: boolean;
}

interface Tooltip {
  date: string;
  words: number;
  x: number;
  y: number;
}

function cellClasses(cell: UsageCell, todayKey: string): string {
  const classes = ["usage-strip__cell", `usage-strip__cell--l${cell.kind === "day" ? cell.level : 0}`];
  if (cell.kind === "pad") classes.push("usage-strip__cell--pad");
  if (cell.kind === "future") classes.push("usage-strip__cell--future");
  if (cell.kind === "day" && cell.date === todayKey) classes.push("usage-strip__cell--today");
  return classes.join(" ");
}

export function UsageStrip({ days, ghost = false }: UsageStripProps) {
  const weeks = ghost ? emptyUsageWeeks(EMPTY_WEEKS) : buildUsageWeeks(days);
  const todayKey = toDayKey(new Date());
  const strip = useRef<HTMLDivElement>(null);
  const [tooltip, setTooltip] = useState<Tooltip | null>(null);

  const point = (cell: UsageCell) => (event: MouseEvent<HTMLSpanElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    const frame = strip.current!.getBoundingClientRect();
    setTooltip({ date: cell.date, words: cell.words, x: box.left + box.width / 2 - frame.left, y: box.top - frame.top });
  };

  // The fade-in runs over every square in drawing order; pad and future squares count without animating.
  let counter = 0;
  return (
    <div
      ref={strip}
      className={ghost ? "usage-strip usage-strip--ghost" : "usage-strip"}
      aria-label="Last 90 days of dictation by week"
      style={{ "--usage-weeks": weeks.length } as CSSProperties}
      onMouseLeave={() => setTooltip(null)}
    >
      <div className="usage-strip__graph">
        <div className="usage-strip__daylabels" aria-hidden="true">
          {WEEKDAY_LETTERS.map((letter, row) => (
            <span key={row} className="usage-strip__weekday">
              {letter}
            </span>
          ))}
        </div>
        <div className="usage-strip__columns">
          {weeks.map((week) => (
            <div key={week[0].date} className="usage-strip__week">
              {week.map((cell) => {
                const delay = counter++ * CELL_DELAY_MS;
                return (
                  <span
                    key={cell.date}
                    className={cellClasses(cell, todayKey)}
                    style={ghost ? undefined : { animationDelay: `${delay}ms` }}
                    onMouseEnter={!ghost && cell.kind === "day" ? point(cell) : undefined}
                  />
                );
              })}
            </div>
          ))}
        </div>
      </div>
      {tooltip && !ghost && (
        <div className="usage-strip__tooltip" role="tooltip" style={{ left: tooltip.x, top: tooltip.y }}>
          <strong>{formatDayLabel(tooltip.date)}</strong>
          <span>{dayWordsText(tooltip.words)}</span>
        </div>
      )}
      {!ghost && (
        <div className="usage-strip__meta">
          <span>Last 90 days</span>
          <span className="usage-strip__legend" aria-hidden="true">
            Less
            {[0, 1, 2, 3, 4].map((level) => (
              <span key={level} className={`usage-strip__cell usage-strip__cell--l${level} usage-strip__cell--legend`} />
            ))}
            More
          </span>
        </div>
      )}
    </div>
  );
}
