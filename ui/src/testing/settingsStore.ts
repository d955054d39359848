// The settings file as the core keeps it, behind a fake bridge: reads answer the stored record, saves replace
// it and announce the change to every listener as the core does.
import type { AppSettings } from "../types";
import type { FakeBridge } from "./fakeBridge";

export interface SettingsStore {
  /** What the file holds now; a test may change it as the core's own writers do. */
  settings: AppSettings;
  /** Every record saved, in order. */
  saves: AppSettings[];
}

export function fakeSettingsStore(bridge: FakeBridge, initial: AppSettings): SettingsStore {
  const store: SettingsStore = { settings: initial, saves: [] };
  bridge.respond("get_settings", () => store.settings);
  bridge.respond("save_settings", ({ settings }) => {
    store.settings = settings as AppSettings;
    store.saves.push(store.settings);
    queueMicrotask(() => bridge.deliver("overlay:settings_changed"));
    return null;
  });
  return store;
}
