import { useEffect } from "react";
import { invoke } from "../bridge";
import { useCoreValue } from "../useCoreValue";

export const DEFAULT_PILL_COLOR = "#141414";
export const DEFAULT_ACCENT_COLOR = "#ffffff";

const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;

function normalize(value: unknown, fallback: string): string {
  if (typeof value !== "string") return fallback;
  const trimmed = value.trim();
  return HEX_COLOR.test(trimmed) ? trimmed.toLowerCase() : fallback;
}

export const normalizePillColor = (value: unknown) => normalize(value, DEFAULT_PILL_COLOR);
export const normalizeAccentColor = (value: unknown) => normalize(value, DEFAULT_ACCENT_COLOR);

export function applyOverlayColors({ pillColor, accentColor }: { pillColor?: string; accentColor?: string }): void {
  const style = document.documentElement.style;
  style.setProperty("--overlay-bg", normalizePillColor(pillColor ?? DEFAULT_PILL_COLOR));
  style.setProperty("--overlay-wave", normalizeAccentColor(accentColor ?? DEFAULT_ACCENT_COLOR));
}

/** Keeps the pill's two colours equal to the stored settings. */
export function useOverlayColors(): void {
  const { value: settings } = useCoreValue(() => invoke("get_settings"), {
    refreshOn: { "overlay:settings_changed": true },
    onError: (error) => console.error("[Overlay] failed to load settings:", error),
  });
  useEffect(() => {
    if (settings) applyOverlayColors({ pillColor: settings.overlay_color, accentColor: settings.overlay_accent_color });
  }, [settings]);
}
