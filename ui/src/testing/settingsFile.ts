// The settings file as the core keeps it, behind a fake bridge: reads answer the stored record, changes replace
// the fields they name (or the whole record) and announce the change to every listener as the core does.
import type { AppSettings } from "../types";
import type { FakeBridge } from "./fakeBridge";

export interface FakeSettingsFile {
  /** What the file holds now; a test may change it as the core's own writers do. */
  settings: AppSettings;
  /** The stored record after every change, in order. */
  saves: AppSettings[];
}

export function fakeSettingsFile(bridge: FakeBridge, initial: AppSettings): FakeSettingsFile {
  const store: FakeSettingsFile = { settings: initial, saves: [] };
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
export function holdChanges(bridge: FakeBridge, store: FakeSettingsFile): (() => void)[] {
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
