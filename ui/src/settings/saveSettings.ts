// Saving from the settings page writes only what the user changed there. The page's copy can be older than
// the file: the overlay stores its position and the timed restore its visibility without telling anyone, so
// the stored record is read again at save time and only the changed fields are put into it.
import { invoke } from "../bridge";
import type { AppSettings } from "../types";

export type SettingsField = keyof AppSettings;

// Optional fields are absent or null when none; both mean the same.
function sameValue(a: unknown, b: unknown): boolean {
  return JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
}

/** The fields whose values differ between two records. */
export function changedFields(before: AppSettings, after: AppSettings): SettingsField[] {
  const fields = new Set([...Object.keys(before), ...Object.keys(after)] as SettingsField[]);
  return [...fields].filter((field) => !sameValue(before[field], after[field]));
}

/** `stored` with `fields` taken from `changes`; a field that `changes` has no value for becomes none. */
export function withFields(stored: AppSettings, changes: AppSettings, fields: readonly SettingsField[]): AppSettings {
  const merged: Record<string, unknown> = { ...stored };
  for (const field of fields) merged[field] = changes[field] ?? null;
  return merged as unknown as AppSettings;
}

/** Reads the stored settings, puts the changed fields into them and saves the result whole. */
export async function saveChangedFields(changes: AppSettings, fields: readonly SettingsField[]): Promise<AppSettings> {
  const stored = await invoke("get_settings");
  const settings = withFields(stored, changes, fields);
  await invoke("save_settings", { settings });
  return settings;
}

/**
 * Runs tasks one after another. Saves must not overlap: a read made before an earlier save has written would
 * bring that save's fields back to their old values.
 */
export function serialQueue(): <T>(task: () => Promise<T>) => Promise<T> {
  let tail: Promise<unknown> = Promise.resolve();
  return (task) => {
    const run = tail.then(task);
    tail = run.catch(() => undefined);
    return run;
  };
}
