// The Dictionary page: the words the recogniser is told about, added and removed one at a time. The list is the
// core's: every change answers with the whole list, which replaces the page's.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { errorText, invoke } from "../bridge";
import { useCoreValue } from "../useCoreValue";
import { containsTermIgnoreCase, MAX_DICTIONARY_WORDS, normalizeTerm } from "./terms";
import "./dictionary.css";

export const MESSAGE_MS = 3000;

export function DictionaryPage() {
  const vocabulary = useCoreValue(() => invoke("get_vocabulary").then((vocab) => vocab.terms));
  const terms = vocabulary.value ?? [];
  const [draft, setDraft] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  // The actions check this as well as the disabled controls: a second Enter may come before the next render.
  const busyNow = useRef(false);

  // Each message clears both lines when its own timer fires; timers are never restarted, and a page that goes
  // takes its timers with it.
  const messageTimers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const timers = messageTimers.current;
    return () => timers.forEach(clearTimeout);
  }, []);
  const showMessage = (kind: "ok" | "error", text: string) => {
    setConfirmation(kind === "ok" ? text : "");
    setError(kind === "error" ? text : "");
    const timer = setTimeout(() => {
      messageTimers.current.delete(timer);
      setConfirmation("");
      setError("");
    }, MESSAGE_MS);
    messageTimers.current.add(timer);
  };

  // One change at a time. A failed change shows its text and reads the list again, so that the page shows
  // what the core holds whatever the failure left behind.
  const change = async (run: () => Promise<string[]>, confirm: string) => {
    if (busyNow.current) return;
    busyNow.current = true;
    setBusy(true);
    try {
      vocabulary.replace(await run());
      showMessage("ok", confirm);
      return true;
    } catch (failure) {
      showMessage("error", errorText(failure));
      void vocabulary.refresh();
      return false;
    } finally {
      busyNow.current = false;
      setBusy(false);
    }
  };

  const atLimit = terms.length >= MAX_DICTIONARY_WORDS;
  const candidate = normalizeTerm(draft);
  const canAdd = candidate !== "" && !atLimit && !containsTermIgnoreCase(terms, candidate);

  const add = async (event: FormEvent) => {
    event.preventDefault();
    if (!canAdd) return;
    const added = await change(
      () => invoke("add_vocabulary_terms", { terms: [candidate] }).then((vocab) => vocab.terms),
      `Added “${candidate}”`,
    );
    if (added) setDraft("");
  };

  const remove = (word: string) =>
    void change(() => invoke("remove_vocabulary_term", { term: word }).then((vocab) => vocab.terms), `Removed “${word}”`);

  return (
    <div className="dictionary-page">
      <header className="dictionary-page__header">
        <h1 className="dictionary-page__title">Dictionary</h1>
        <p className="dictionary-page__lead">
          Add specific words Whisper often gets wrong - names, brands, product terms. Each word is saved immediately
          and included in your next recording.
        </p>
      </header>
      <div className="dictionary-limit-note">
        <strong>
          {terms.length} / {MAX_DICTIONARY_WORDS} words
        </strong>
        <span>
          Keep this list focused. Too many words dilute the AI prompt and can hurt accuracy instead of helping - aim
          for your most important terms only.
        </span>
      </div>
      <form className="dictionary-add" onSubmit={(event) => void add(event)}>
        <input
          type="text"
          className="dictionary-add__input"
          value={draft}
          onChange={(event) => setDraft(event.target.value)}
          spellCheck={false}
          aria-label="New dictionary word"
          placeholder={atLimit ? "Remove a word to add another" : "Type a word, then Add…"}
          disabled={atLimit || busy}
        />
        <button type="submit" className="btn btn--primary" disabled={!canAdd || busy}>
          Add
        </button>
      </form>
      {error && <p className="dictionary-message dictionary-message--error">{error}</p>}
      {confirmation && <p className="dictionary-message dictionary-message--ok">{confirmation}</p>}
      {terms.length === 0 ? (
        <div className="dictionary-empty">
          <p>No words yet.</p>
          <p className="dictionary-empty__hint">Try adding your name, company, or a term Whisper misspells often.</p>
        </div>
      ) : (
        <ul className="dictionary-word-list">
          {terms.map((word) => (
            <li key={word.toLowerCase()} className="dictionary-word">
              <span className="dictionary-word__label">{word}</span>
              <button
                type="button"
                className="dictionary-word__remove"
                aria-label={`Remove ${word}`}
                disabled={busy}
                onClick={() => remove(word)}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      <section className="dictionary-tip">
        <h2 className="dictionary-tip__title">Learn from corrections</h2>
        <p className="dictionary-tip__body">
          In <strong>History</strong>, click <strong>Edit</strong> on a transcript and fix a misspelling. After you
          save, Quillorbant asks if you want to add the word here - nothing is added unless you confirm.
        </p>
      </section>
    </div>
  );
}
