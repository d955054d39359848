// The tabs of the settings page, in bar order.
export type SettingsTab = "general" | "dictation" | "overlay" | "microphone" | "models" | "permissions";

export interface SettingsTabInfo {
  id: SettingsTab;
  label: string;
  /** The panel's section heading; the Permissions tab renders its own. */
  title: string | null;
}

export const SETTINGS_TABS: readonly SettingsTabInfo[] = [
  { id: "general", label: "General", title: "Global Hotkey" },
  { id: "dictation", label: "Dictation", title: "Dictation type" },
  { id: "overlay", label: "Overlay", title: "Overlay" },
  { id: "microphone", label: "Microphone", title: "Microphone" },
  { id: "models", label: "Models", title: "Speech Models" },
  { id: "permissions", label: "Permissions", title: null },
];

export const DEFAULT_TAB: SettingsTab = "general";

/** The tab a request names; a name that is no tab opens the first one rather than an empty panel. */
export function requestedTab(name: string | null | undefined): SettingsTab {
  return SETTINGS_TABS.find((tab) => tab.id === name)?.id ?? DEFAULT_TAB;
}
