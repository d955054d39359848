import type { AppSettings } from "../types";

/** A new settings record, or how to make one from the page's copy at the moment the change is applied. */
export type SettingsUpdate = AppSettings | ((current: AppSettings) => AppSettings);

/** The page's one change rule: the copy changes at once and is saved; resolves with whether the save succeeded. */
export type SettingsChange = (update: SettingsUpdate) => Promise<boolean>;

export interface EditingTabProps {
  settings: AppSettings;
  onSettingsChange: SettingsChange;
}
