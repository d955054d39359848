import type { AppSettings } from "../types";

/** The page's one change rule: the named fields change at once and are saved; resolves with whether they were. */
export type SettingsChange = (changes: Partial<AppSettings>) => Promise<boolean>;

export interface EditingTabProps {
  settings: AppSettings;
  onSettingsChange: SettingsChange;
}
