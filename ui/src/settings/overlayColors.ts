// The overlay's two colours as the settings offer them: presets, and the colours a record stands for.
import {
  DEFAULT_ACCENT_COLOR,
  DEFAULT_PILL_COLOR,
  normalizeAccentColor,
  normalizePillColor,
} from "../overlay/overlayColors";

export { DEFAULT_ACCENT_COLOR, DEFAULT_PILL_COLOR, normalizeAccentColor, normalizePillColor };

export interface ColorPreset {
  id: string;
  label: string;
  value: string;
}

// The first of each list is the default.
export const PILL_COLOR_PRESETS: readonly ColorPreset[] = [
  { id: "charcoal", label: "Charcoal", value: "#141414" },
  { id: "slate", label: "Slate", value: "#1e293b" },
  { id: "indigo", label: "Indigo", value: "#312e81" },
  { id: "forest", label: "Forest", value: "#14532d" },
  { id: "wine", label: "Wine", value: "#4c0519" },
];

export const ACCENT_COLOR_PRESETS: readonly ColorPreset[] = [
  { id: "white", label: "White", value: "#ffffff" },
  { id: "cyan", label: "Cyan", value: "#22d3ee" },
  { id: "green", label: "Green", value: "#4ade80" },
  { id: "amber", label: "Amber", value: "#fbbf24" },
  { id: "pink", label: "Pink", value: "#f472b6" },
];

export interface OverlayColors {
  pill: string;
  accent: string;
}

/** The colours the overlay shows for the stored fields. */
export function overlayColors(settings: { overlay_color?: string; overlay_accent_color?: string }): OverlayColors {
  return { pill: normalizePillColor(settings.overlay_color), accent: normalizeAccentColor(settings.overlay_accent_color) };
}

export function colorsAtDefault(colors: OverlayColors): boolean {
  return colors.pill === DEFAULT_PILL_COLOR && colors.accent === DEFAULT_ACCENT_COLOR;
}
