import { useCallback, useLayoutEffect } from "react";
import { useSettings } from "../settings/settingsStore";

export type Theme = "light" | "dark";

/** Sets the theme on the html element; the two theme rules of the style sheet give the tokens their values. */
export function applyTheme(theme: Theme): void {
  document.documentElement.setAttribute("data-theme", theme);
}

/** The stored theme: "light" only for exactly "light". */
export function storedTheme(value: unknown): Theme {
  return value === "light" ? "light" : "dark";
}

/**
 * The theme the stored settings hold, applied to the document. A choice shows at once and is stored as a change
 * of the one field, in turn with every other change of the settings; should it fail, the stored theme shows again.
 */
export function useAppTheme(): { theme: Theme; setAppTheme: (theme: Theme) => void } {
  const { settings, store } = useSettings();
  const theme = storedTheme(settings?.theme);

  useLayoutEffect(() => applyTheme(theme), [theme]);

  const setAppTheme = useCallback(
    (next: Theme) => {
      store.update({ theme: next }).catch((error: unknown) => console.error("[theme] save failed:", error));
    },
    [store],
  );

  return { theme, setAppTheme };
}
