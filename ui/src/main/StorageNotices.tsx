// What the main window says about the data folder, above every page and the onboarding: a folder that cannot be
// made or written, named from the start, and a dictation that was pasted but not stored. Each stays until the
// user dismisses it.
import { useEffect, useState } from "react";
import { invoke } from "../bridge";
import type { DataFolderProblem } from "../types";
import { useEvent } from "../useSubscription";
import "./storageNotices.css";

function Notice({ title, text, onDismiss }: { title: string; text: string; onDismiss: () => void }) {
  return (
    <div className="storage-notice" role="alert">
      <button type="button" className="storage-notice__close" aria-label="Dismiss" onClick={onDismiss}>
        ×
      </button>
      <strong className="storage-notice__title">{title}</strong>
      <p className="storage-notice__text">{text}</p>
    </div>
  );
}

export function folderProblemText({ folder, reason }: DataFolderProblem): string {
  const named = folder === "" ? "The data folder" : `The data folder ${folder}`;
  return (
    `${named} ${reason}. Settings, History, the dictionary and the speech models are kept there, so nothing ` +
    "you change is kept. Make it writable or free some space, then start Quillorbant again."
  );
}

/** `besideToggle`: where the theme switch floats at the top right (the onboarding), the notices leave it room. */
export function StorageNotices({ besideToggle = false }: { besideToggle?: boolean }) {
  const [problem, setProblem] = useState<DataFolderProblem | null>(null);
  const [notSaved, setNotSaved] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    invoke("get_data_folder_problem").then(
      (found) => live && setProblem(found),
      (error: unknown) => console.error("[StorageNotices] get_data_folder_problem failed:", error),
    );
    return () => {
      live = false;
    };
  }, []);

  useEvent("transcription:complete", ({ payload }) => {
    if (payload.pasted && payload.save_error) setNotSaved(payload.save_error);
  });

  if (problem === null && notSaved === null) return null;
  return (
    <div className={besideToggle ? "storage-notices storage-notices--beside-toggle" : "storage-notices"}>
      {problem && (
        <Notice title="Nothing can be saved" text={folderProblemText(problem)} onDismiss={() => setProblem(null)} />
      )}
      {notSaved !== null && (
        <Notice
          title="Dictation pasted, but not saved"
          text={notSaved}
          onDismiss={() => setNotSaved(null)}
        />
      )}
    </div>
  );
}
