import type { AppSettings } from "../types";

/** The core's default settings, with the fields a test names changed. */
export function settingsWith(changes: Partial<AppSettings> = {}): AppSettings {
  return {
    active_model: "base.en",
    default_mode: "general",
    overlay_position: { x: 0, y: 0 },
    overlay_hidden: false,
    theme: "dark",
    overlay_color: "#141414",
    overlay_accent_color: "#ffffff",
    ...changes,
  };
}
