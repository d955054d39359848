import type { AppSettings } from "../types";

export type OverlayVisibility = "visible" | "hidden" | "timed";

type VisibilityFields = Pick<AppSettings, "overlay_hidden" | "overlay_hidden_until">;

/** Whether the stored settings say the overlay shows, is hidden, or is hidden until a time still ahead. */
export function overlayVisibility(settings: VisibilityFields, now: number = Date.now()): OverlayVisibility {
  if (!settings.overlay_hidden) return "visible";
  const until = settings.overlay_hidden_until;
  return until && until > now ? "timed" : "hidden";
}

export function overlayStatusText(settings: VisibilityFields, now: number = Date.now()): string {
  switch (overlayVisibility(settings, now)) {
    case "visible":
      return "Visible";
    case "hidden":
      return "Hidden until you show it";
    case "timed":
      // The user's own locale and clock, hours and minutes only.
      return `Hidden until ${new Date(settings.overlay_hidden_until!).toLocaleTimeString(undefined, {
        hour: "2-digit",
        minute: "2-digit",
      })}`;
  }
}
