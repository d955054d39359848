import { useEffect, useRef } from "react";
import { listen, subscription, type EventRecord, type Unlisten } from "./bridge";
import type { EventName } from "./types";

/**
 * Holds a subscription while `enabled` is true. `register` is called once per activation; the clean-up
 * waits for its registration to finish before ending it, so unmounting during the registration leaves no
 * live listener behind. A failed registration is logged by `subscription`.
 */
export function useSubscription(register: () => Promise<Unlisten>, enabled = true): void {
  const latest = useRef(register);
  latest.current = register;
  useEffect(() => {
    if (!enabled) return;
    return subscription(latest.current());
  }, [enabled]);
}

/** Listens to a core event while `enabled`; the handler is always the one of the latest render. */
export function useEvent<E extends EventName>(
  event: E,
  handler: (record: EventRecord<E>) => void,
  enabled = true,
): void {
  const latest = useRef(handler);
  latest.current = handler;
  useSubscription(() => listen(event, (record) => latest.current(record)), enabled);
}
