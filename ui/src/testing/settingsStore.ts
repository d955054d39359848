// The settings file as the core keeps it, behind a fake bridge: reads answer the stored record, changes replace
// the fields they name (or the whole record) and announce the change to every listener as the core does.
import type { AppSettings } from "../types";
import type { FakeBridge } from "./fakeBridge";

export interface SettingsStore {
  /** What the file holds now; a test may change it as the core's own writers do. */
  settings: AppSettings;
  /** The stored record after every change, in order. */
  saves: AppSettings[];
}

export function fakeSettingsStore(bridge: FakeBridge, initial: AppSettings): SettingsStore {
  const store: SettingsStore = { settings: initial, saves: [] };
  const written = (settings: AppSettings) => {
    store.settings = settings;
    store.saves.push(settings);
    queueMicrotask(() => bridge.deliver("overlay:settings_changed"));
  };
  bridge.respond("get_settings", () => store.settings);
  bridge.respond("save_settings", ({ settings }) => void written(settings as AppSettings));
  bridge.respond("update_settings", ({ changes }) => {
    written({ ...store.settings, ...(changes as Partial<AppSettings>) });
    return store.settings;
  });
  return store;
}

/**
 * Holds every later change until the test answers it: each answer, in order, applies the change to the file as
 * the core would have and resolves with the record.
 */
export function holdChanges(bridge: FakeBridge, store: SettingsStore): (() => void)[] {
  const answers: (() => void)[] = [];
  bridge.respond("update_settings", ({ changes }) => {
    return new Promise((resolve) =>
      answers.push(() => {
        store.settings = { ...store.settings, ...(changes as Partial<AppSettings>) };
        resolve(store.settings);
      }),
    );
  });
  return answers;
}
