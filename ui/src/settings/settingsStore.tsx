// The one holder of the settings in a window, and the one way its views change them. Every change names only the
// fields it changes and goes to the core in turn; the core changes them inside its own read-change-write cycle and
// answers the whole record, which is what the views show. Nothing here keeps a record that a later save could
// write back over a change made elsewhere (the overlay's position, the timed restore, another tab).
import { createContext, useContext, useEffect, useState, useSyncExternalStore, type ReactNode } from "react";
import { errorText, invoke } from "../bridge";
import type { AppSettings } from "../types";
import { useEvent } from "../useSubscription";
import coreDefaults from "./defaults.json";

/**
 * The core's defaults, as it writes them (a core test keeps defaults.json equal to them byte for byte): what the
 * views show while the stored settings cannot be read.
 */
export const DEFAULT_SETTINGS: AppSettings = coreDefaults;

export type SettingsChanges = Partial<AppSettings>;

export interface SettingsSnapshot {
  /** The core's latest answer with the changes still under way put over it; null before the first answer. */
  settings: AppSettings | null;
  /** The core's text when the stored settings could not be read; the defaults are shown meanwhile. */
  unreadable: string | null;
}

export class SettingsStore {
  private stored: AppSettings | null = null;
  private unreadable: string | null = null;
  private readonly underWay: SettingsChanges[] = [];
  // Calls to the core are numbered as they go out; an answer older than one already taken is dropped, since the
  // core handles them in turn and the newer one has seen everything the older one has.
  private issued = 0;
  private taken = 0;
  private queue: Promise<unknown> = Promise.resolve();
  private snapshot: SettingsSnapshot = { settings: null, unreadable: null };
  private readonly listeners = new Set<() => void>();

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  getSnapshot = (): SettingsSnapshot => this.snapshot;

  /** Reads the stored settings again. A failure shows the defaults with the core's text; it never rejects. */
  read = (): Promise<void> => {
    const ticket = ++this.issued;
    return invoke("get_settings").then(
      (settings) => this.take(ticket, settings, null),
      (error: unknown) => {
        console.error("[settings] get_settings failed:", error);
        this.take(ticket, DEFAULT_SETTINGS, errorText(error));
      },
    );
  };

  /** What the views show once a fresh read has answered. */
  load = async (): Promise<AppSettings> => {
    await this.read();
    return this.snapshot.settings ?? DEFAULT_SETTINGS;
  };

  /**
   * Changes the named fields. They show at once; the call resolves with the record the core wrote, or rejects
   * with its error text, after which the views show what is stored again.
   */
  update = (changes: SettingsChanges): Promise<AppSettings> => {
    this.underWay.push(changes);
    this.publish();
    return this.inTurn(() => {
      const ticket = ++this.issued;
      return invoke("update_settings", { changes }).then(
        (settings) => {
          this.settle(changes);
          this.take(ticket, settings, null);
          return settings;
        },
        (error: unknown) => {
          this.settle(changes);
          this.publish();
          void this.read();
          throw error;
        },
      );
    });
  };

  /** Runs a command that changes the settings in the core (the overlay's, the onboarding's) in turn, then reads. */
  write = <T,>(command: () => Promise<T>): Promise<T> =>
    this.inTurn(async () => {
      try {
        return await command();
      } finally {
        void this.read();
      }
    });

  private inTurn<T>(task: () => Promise<T>): Promise<T> {
    const run = this.queue.then(task);
    this.queue = run.catch(() => undefined);
    return run;
  }

  private settle(changes: SettingsChanges): void {
    this.underWay.splice(this.underWay.indexOf(changes), 1);
  }

  private take(ticket: number, settings: AppSettings, unreadable: string | null): void {
    if (ticket < this.taken) return;
    this.taken = ticket;
    this.stored = settings;
    this.unreadable = unreadable;
    this.publish();
  }

  private publish(): void {
    const stored = this.stored;
    const settings = stored && this.underWay.reduce<AppSettings>((shown, changes) => ({ ...shown, ...changes }), stored);
    this.snapshot = { settings, unreadable: this.unreadable };
    this.listeners.forEach((listener) => listener());
  }
}

const StoreContext = createContext<SettingsStore | null>(null);

/** Holds the window's settings store: reads once at the start and again whenever the core says they changed. */
export function SettingsProvider({ store: given, children }: { store?: SettingsStore; children: ReactNode }) {
  const [store] = useState(() => given ?? new SettingsStore());
  useEffect(() => void store.read(), [store]);
  useEvent("overlay:settings_changed", () => void store.read());
  return <StoreContext.Provider value={store}>{children}</StoreContext.Provider>;
}

export function useSettingsStore(): SettingsStore {
  const store = useContext(StoreContext);
  if (!store) throw new Error("useSettings needs a SettingsProvider above it");
  return store;
}

/** The settings as the window shows them, and the store that changes them. */
export function useSettings(): SettingsSnapshot & { store: SettingsStore } {
  const store = useSettingsStore();
  const snapshot = useSyncExternalStore(store.subscribe, store.getSnapshot);
  return { ...snapshot, store };
}
