// One transcript of the history: copy it, correct it, and offer the correction's new words for the dictionary.
import { useState } from "react";
import { errorText, invoke } from "../bridge";
import type { TranscriptionEntry } from "../types";
import { formatEntryTime } from "./dayGroups";
import { suggestDictionaryWords } from "./words";

export interface HistoryEntryProps {
  entry: TranscriptionEntry;
  onUpdated: (entry: TranscriptionEntry) => void;
  /** Reads the list again from the core after a change that failed, so that the page shows what is stored. */
  onRefresh: () => void;
}

export function HistoryEntry({ entry, onUpdated, onRefresh }: HistoryEntryProps) {
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(entry.text);
  const [suggestions, setSuggestions] = useState<string[]>([]);
  const [suggestionError, setSuggestionError] = useState("");
  const [busy, setBusy] = useState(false);
  // A failed save or copy, shown on the row until the next action.
  const [rowError, setRowError] = useState("");

  const copy = () => {
    setRowError("");
    // navigator.clipboard is missing outside a secure context: that failure is shown like a refusal.
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(entry.text))
      .catch((error: unknown) => setRowError(`Copy failed: ${errorText(error)}`));
  };

  const edit = () => {
    setDraft(entry.text);
    setSuggestions([]);
    setSuggestionError("");
    setRowError("");
    setEditing(true);
  };

  const cancel = () => {
    setDraft(entry.text);
    setSuggestions([]);
    setRowError("");
    setEditing(false);
  };

  const save = async () => {
    const candidate = draft.trim();
    if (candidate === "" || candidate === entry.text) {
      cancel();
      return;
    }
    setBusy(true);
    setRowError("");
    try {
      await invoke("update_transcription_entry", { timestampMs: entry.timestamp_ms, text: candidate });
    } catch (error) {
      console.error("[HistoryEntry]", error);
      setRowError(errorText(error));
      setBusy(false);
      // The entry may be gone (dropped for a newer one while this was being edited): show what is stored.
      onRefresh();
      return;
    }
    onUpdated({ ...entry, text: candidate });
    setSuggestions(suggestDictionaryWords(entry.text, candidate));
    setEditing(false);
    setBusy(false);
  };

  const add = async (word: string) => {
    setBusy(true);
    setSuggestionError("");
    try {
      await invoke("add_vocabulary_terms", { terms: [word] });
      setSuggestions((current) => current.filter((w) => w !== word));
    } catch (error) {
      setSuggestionError(errorText(error));
    } finally {
      setBusy(false);
    }
  };

  const errorLine = rowError && (
    <p className="dashboard-item__error" role="alert">
      {rowError}
    </p>
  );

  if (editing) {
    return (
      <div className="dashboard-item">
        <span className="dashboard-item__time dashboard-item__time--edit">Edit</span>
        <textarea
          className="dashboard-item__editor"
          rows={3}
          value={draft}
          autoFocus
          onChange={(event) => setDraft(event.target.value)}
        />
        {errorLine}
        <div className="dashboard-item__edit-actions">
          <button type="button" className="btn btn--primary btn--sm" disabled={busy} onClick={() => void save()}>
            Save
          </button>
          <button type="button" className="btn btn--outline btn--sm" disabled={busy} onClick={cancel}>
            Cancel
          </button>
        </div>
      </div>
    );
  }

  return (
    <div className="dashboard-item">
      <span className="dashboard-item__time">{formatEntryTime(entry.timestamp_ms)}</span>
      <p className="dashboard-item__text">{entry.text}</p>
      <div className="dashboard-item__actions">
        <button type="button" className="dashboard-item__copy" title="Copy to clipboard" onClick={copy}>
          Copy
        </button>
        <button type="button" className="dashboard-item__copy" title="Edit transcript" onClick={edit}>
          Edit
        </button>
      </div>
      {errorLine}
      {suggestions.length > 0 && (
        <div className="dashboard-item__learn">
          <span className="dashboard-item__learn-label">Add to dictionary?</span>
          {suggestionError && <p className="dashboard-item__learn-error">{suggestionError}</p>}
          {suggestions.map((word) => (
            <button
              key={word}
              type="button"
              className="btn btn--outline btn--sm"
              disabled={busy}
              onClick={() => void add(word)}
            >
              Add “{word}”
            </button>
          ))}
          <button type="button" className="dashboard-item__learn-dismiss" onClick={() => setSuggestions([])}>
            Dismiss
          </button>
        </div>
      )}
    </div>
  );
}
