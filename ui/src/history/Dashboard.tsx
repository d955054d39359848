// The History page: the core's last transcriptions, newest first in day groups, with the permission warnings.
import { startTransition, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { HOTKEY_LABEL } from "../hotkey";
import type { TranscriptionEntry } from "../types";
import { AccessibilityBanner, MicrophoneBanner } from "./AccessibilityBanner";
import { groupByDay, type DayGroup } from "./dayGroups";
import { HistoryEntry } from "./HistoryEntry";
import type { History } from "./useHistory";
import "./history.css";

export interface DashboardProps {
  /** The window's history (useHistory), held while other pages are shown. */
  history: History;
  accessibilityOk: boolean;
  microphoneOk: boolean;
  onOpenPermissions: () => void;
}

// More rows than a maximised window shows. The first frame of a list draws these, and the rest follows in a
// transition that yields to the engine: the page opens at the cost of what the user can see, not of all fifty
// rows, which take the engine longer than a frame to render, style and lay out.
const FIRST_ROWS = 12;

// Groups keyed by their label and how often it came before, so that a new entry joining "Today" keeps the
// rows below it (and an edit open in one of them) in place.
function keyedGroups(groups: DayGroup[]): { key: string; group: DayGroup }[] {
  const seen = new Map<string, number>();
  return groups.map((group) => {
    const n = seen.get(group.date) ?? 0;
    seen.set(group.date, n + 1);
    return { key: `${group.date}#${n}`, group };
  });
}

export function Dashboard({ history, accessibilityOk, microphoneOk, onOpenPermissions }: DashboardProps) {
  const historyEntries = useMemo(() => history.value ?? [], [history.value]);
  const { refresh: load, replace } = history;

  // A list the window already holds is drawn at once, and read again in case it changed without a dictation
  // (another window edited it); an answer equal to it changes nothing. The window's first read needs no second.
  const heldAtMount = useRef(history.value !== undefined || history.error !== null);
  useEffect(() => {
    if (heldAtMount.current) void load();
  }, [load]);
  const previousCount = useRef(0);
  const list = useRef<HTMLDivElement>(null);

  // A grown list scrolls to its top, where the newest entry stands; a full list that only rotates does not.
  const count = historyEntries.length;
  useLayoutEffect(() => {
    if (count > previousCount.current) list.current?.scrollTo({ top: 0, behavior: "smooth" });
    previousCount.current = count;
  }, [count]);

  const [allRows, setAllRows] = useState(false);
  useEffect(() => {
    if (count > 0) startTransition(() => setAllRows(true));
  }, [count]);
  const shownEntries = useMemo(
    () => (allRows ? historyEntries : historyEntries.slice(-FIRST_ROWS)),
    [allRows, historyEntries],
  );

  const onUpdated = useCallback(
    (updated: TranscriptionEntry) =>
      replace(historyEntries.map((e) => (e.timestamp_ms === updated.timestamp_ms ? updated : e))),
    [historyEntries, replace],
  );

  // Until the first read has answered, the page has nothing to say: "No transcriptions yet" would be untrue
  // for a user with a history, and drawing it costs the frame in which the list could have appeared.
  if (history.value === undefined && history.error === null) return <div className="dashboard" aria-busy="true" />;

  if (count === 0) {
    if (!accessibilityOk || !microphoneOk) {
      return (
        <div className="dashboard-empty">
          {!accessibilityOk && <AccessibilityBanner onFix={onOpenPermissions} />}
          {!microphoneOk && <MicrophoneBanner onFix={onOpenPermissions} />}
        </div>
      );
    }
    return (
      <div className="dashboard-empty">
        <div className="dashboard-empty__icon">🎙️</div>
        <div className="dashboard-empty__title">No transcriptions yet</div>
        <div className="dashboard-empty__hint">
          Hold <kbd className="hotkey-badge">{HOTKEY_LABEL}</kbd> to start dictating
        </div>
      </div>
    );
  }

  return (
    <div className="dashboard">
      {!accessibilityOk && <AccessibilityBanner onFix={onOpenPermissions} compact />}
      {!microphoneOk && <MicrophoneBanner onFix={onOpenPermissions} compact />}
      <div className="dashboard-hint">
        Hold <kbd className="hotkey-badge">{HOTKEY_LABEL}</kbd> to record - text pastes automatically. History is
        saved locally (last 50 entries). Edit a transcript to fix spelling - you'll be asked before any word is added
        to the <strong>Dictionary</strong> tab.
      </div>
      <div className="dashboard-list" ref={list}>
        {keyedGroups(groupByDay(shownEntries)).map(({ key, group }) => (
          <div className="dashboard-group" key={key}>
            <div className="dashboard-group__label">{group.date}</div>
            {group.entries.map((entry) => (
              <HistoryEntry key={entry.timestamp_ms} entry={entry} onUpdated={onUpdated} onRefresh={load} />
            ))}
          </div>
        ))}
      </div>
    </div>
  );
}
