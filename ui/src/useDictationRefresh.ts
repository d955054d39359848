import { useCallback, useEffect, useRef } from "react";
import { useEvent } from "./useSubscription";

// Reads a value of the core when the page mounts and again after each dictation that produced text, and hands it
// to `apply` while the page is still there. Returns the read, for pages that ask again themselves.
export function useDictationRefresh<T>(read: () => Promise<T>, apply: (value: T) => void): () => void {
  const alive = useRef(false);
  const latest = useRef({ read, apply });
  latest.current = { read, apply };

  const load = useCallback(() => {
    latest.current.read().then(
      (value) => {
        if (alive.current) latest.current.apply(value);
      },
      (error: unknown) => console.error(error),
    );
  }, []);

  useEffect(() => {
    alive.current = true;
    load();
    return () => {
      alive.current = false;
    };
  }, [load]);

  useEvent("transcription:complete", ({ payload }) => {
    if (!payload.filtered && payload.transcript !== "") load();
  });
  return load;
}
