// The overlay's two colours: what counts as a colour, the defaults and the presets the settings offer.
export const DEFAULT_PILL_COLOR = "#141414";
export const DEFAULT_ACCENT_COLOR = "#ffffff";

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

const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;

// Only "#rrggbb" is a colour here: it is what the colour input reports and what the pill's style takes.
function normalizeColor(value: unknown, fallback: string): string {
  if (typeof value !== "string") return fallback;
  const trimmed = value.trim();
  return HEX_COLOR.test(trimmed) ? trimmed.toLowerCase() : fallback;
}

export function normalizePillColor(value: unknown): string {
  return normalizeColor(value, DEFAULT_PILL_COLOR);
}

export function normalizeAccentColor(value: unknown): string {
  return normalizeColor(value, DEFAULT_ACCENT_COLOR);
}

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
