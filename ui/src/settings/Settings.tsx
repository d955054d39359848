import type { PermissionStatus } from "../types";

export type SettingsTab = "general" | "dictation" | "overlay" | "microphone" | "models" | "permissions";

export interface SettingsProps {
  permissions: PermissionStatus | null;
  permissionsChecking: boolean;
  onRefreshPermissions: () => void;
  /** The tab to open at, and to switch to whenever `tabRequest` changes. */
  initialTab: string;
  /** Grows with every request for a tab, also for the same tab again. */
  tabRequest: number;
}

export function Settings({ initialTab }: SettingsProps) {
  return <div className="settings-page" data-tab={initialTab} />;
}
