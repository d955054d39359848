import { DEFAULT_SETTINGS } from "../settings/settingsStore";
import type { AppSettings } from "../types";

/** The core's default settings, with the fields a test names changed. */
export function settingsWith(changes: Partial<AppSettings> = {}): AppSettings {
  return { ...DEFAULT_SETTINGS, ...changes };
}
