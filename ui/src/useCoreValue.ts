// The one way a view holds a value of the core: read when the view mounts, read again on the events that change
// it, and dropped when the answer comes after the view has gone or after the answer of a newer call.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText, listen, type Unlisten } from "./bridge";
import type { EventName, Events } from "./types";
import { useSubscription } from "./useSubscription";

/** The events after which the value is read again; a predicate picks the ones that matter. */
export type RefreshOn = { [E in EventName]?: true | ((payload: Events[E]) => boolean) };

export interface CoreValueOptions {
  refreshOn?: RefreshOn;
  /** Told of each failed read; the default logs it. */
  onError?: (error: unknown) => void;
}

export interface CoreValue<T> {
  /** The latest answer; undefined until the first one. */
  value: T | undefined;
  /** The text of the latest read's failure; null once a read or a replacement succeeds. */
  error: string | null;
  /** Reads again; resolves once the answer has been taken or dropped, never rejects. */
  refresh: () => Promise<void>;
  /** Takes a value the core answered to a change, in place of any read still under way. */
  replace: (value: T) => void;
}

const logError = (error: unknown) => console.error(error);

// The core's values are JSON: two with the same text are the same value.
const sameJson = (a: unknown, b: unknown) => a === b || (a !== undefined && b !== undefined && JSON.stringify(a) === JSON.stringify(b));

export function useCoreValue<T>(
  read: () => Promise<T>,
  { refreshOn = {}, onError = logError }: CoreValueOptions = {},
): CoreValue<T> {
  const [state, setState] = useState<{ value: T | undefined; error: string | null }>({
    value: undefined,
    error: null,
  });
  const latest = useRef({ read, refreshOn, onError });
  latest.current = { read, refreshOn, onError };
  const alive = useRef(false);
  // Each call is numbered as it goes out; an answer older than the one last taken is dropped.
  const issued = useRef(0);
  const taken = useRef(0);

  const take = useCallback((ticket: number, next: { value?: T; error: string | null }) => {
    if (!alive.current || ticket < taken.current) return;
    taken.current = ticket;
    setState((previous) => {
      // An answer equal to the value held keeps it, and so keeps the view from drawing it again.
      const value = "value" in next && !sameJson(next.value, previous.value) ? next.value : previous.value;
      return value === previous.value && next.error === previous.error ? previous : { value, error: next.error };
    });
  }, []);

  const refresh = useCallback(() => {
    const ticket = ++issued.current;
    return latest.current.read().then(
      (value) => take(ticket, { value, error: null }),
      (error: unknown) => {
        if (alive.current) latest.current.onError(error);
        take(ticket, { error: errorText(error) });
      },
    );
  }, [take]);

  const replace = useCallback((value: T) => take(++issued.current, { value, error: null }), [take]);

  useEffect(() => {
    alive.current = true;
    void refresh();
    return () => {
      alive.current = false;
    };
  }, [refresh]);

  useSubscription(async () => {
    const entries = Object.entries(latest.current.refreshOn) as [EventName, true | ((payload: unknown) => boolean)][];
    const unlistens: Unlisten[] = await Promise.all(
      entries.map(([event]) =>
        listen(event, ({ payload }) => {
          const when = latest.current.refreshOn[event] as true | ((payload: unknown) => boolean) | undefined;
          if (when === true || when?.(payload)) void refresh();
        }),
      ),
    );
    return () => unlistens.forEach((unlisten) => unlisten());
  });

  return { ...state, refresh, replace };
}

/** A dictation that produced text: the history and the usage figures have changed. */
export const AFTER_DICTATION_WITH_TEXT: RefreshOn = {
  "transcription:complete": (payload) => !payload.filtered && payload.transcript !== "",
};
