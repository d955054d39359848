// The Usage page: the core's ready-made statistics, reloaded after every dictation that produced text.
import { useState, type MouseEvent } from "react";
import { errorText, invoke } from "../bridge";
import { HOTKEY_LABEL } from "../hotkey";
import { AFTER_DICTATION_WITH_TEXT, useCoreValue } from "../useCoreValue";
import { FEEDBACK_ADDRESS, mentionsFeedbackPage } from "./feedback";
import { dayWord, figureOrDash, formatCount } from "./format";
import { UsageStrip } from "./UsageStrip";
import "./usage.css";

export function UsagePage() {
  const { value: stats } = useCoreValue(() => invoke("get_usage_stats"), {
    refreshOn: AFTER_DICTATION_WITH_TEXT,
  });

  if (!stats) return <div className="usage-page usage-page--loading">Loading…</div>;

  if (!stats.has_data) {
    return (
      <div className="usage-page">
        <div className="usage-empty">
          <UsageStrip days={[]} ghost />
          <p className="usage-empty__title">No usage yet</p>
          <p className="usage-empty__hint">
            Hold <kbd className="hotkey-badge">{HOTKEY_LABEL}</kbd> to dictate. Each day you speak lights up here.
          </p>
        </div>
      </div>
    );
  }

  const streak = stats.current_streak;
  const cards = [
    {
      value: formatCount(stats.total_words),
      label: "Total words",
      note: stats.words_today > 0 ? `${formatCount(stats.words_today)} today` : "All time",
    },
    {
      value: formatCount(stats.total_dictations),
      label: "Dictations",
      note: stats.dictations_today > 0 ? `${stats.dictations_today} today` : "All time",
    },
    { value: figureOrDash(stats.words_per_minute_7d), label: "Words per minute", note: "Last 7 days" },
    { value: figureOrDash(stats.words_per_minute), label: "Words per minute", note: "All time" },
  ];

  return (
    <div className="usage-page">
      <section className="usage-hero">
        <div className="usage-hero__streak">
          <div className="usage-hero__number-row">
            <span className="usage-hero__number">{figureOrDash(streak)}</span>
            <span className="usage-hero__unit">
              {streak > 0 && dayWord(streak)}
              <span className="usage-hero__unit-sub">streak</span>
            </span>
          </div>
          {stats.best_streak > 0 && (
            <p className="usage-hero__best">
              Best {stats.best_streak} {dayWord(stats.best_streak)}
            </p>
          )}
        </div>
        <UsageStrip days={stats.recent_activity} />
        {stats.insight && <Insight text={stats.insight} />}
      </section>
      <div className="usage-metrics">
        {cards.map((card, i) => (
          <div key={i} className="usage-metric">
            <span className="usage-metric__value">{card.value}</span>
            <span className="usage-metric__label">{card.label}</span>
            <span className="usage-metric__note">{card.note}</span>
          </div>
        ))}
      </div>
    </div>
  );
}

function Insight({ text }: { text: string }) {
  const [openError, setOpenError] = useState<string | null>(null);

  // The feedback page opens in the desktop's browser through the core, at the address the build fixed. When
  // no browser starts, the page says so: the address stays there to be copied.
  const openFeedbackPage = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    setOpenError(null);
    invoke("open_feedback_page").catch((error: unknown) => {
      console.error(error);
      setOpenError(errorText(error));
    });
  };

  if (!mentionsFeedbackPage(text)) {
    return (
      <p className="usage-insight" role="status">
        {text}
      </p>
    );
  }
  return (
    <p className="usage-insight" role="status">
      Hope you're loving the app. If you have any problems, we'd love your feedback at{" "}
      <a
        className="usage-insight__link"
        href={`https://${FEEDBACK_ADDRESS}`}
        target="_blank"
        rel="noreferrer"
        onClick={openFeedbackPage}
      >
        {FEEDBACK_ADDRESS}
      </a>
      .
      {openError !== null && (
        <span className="usage-insight__error" role="alert">
          {`The page could not be opened (${openError}). Copy the address into your browser.`}
        </span>
      )}
    </p>
  );
}
