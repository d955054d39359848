import { useCallback, useLayoutEffect, useState } from "react";
import { errorText } from "../bridge";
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
export function useAppTheme(): { theme: Theme; setAppTheme: (theme: Theme) => void; saveError: string | null } {
  const { settings, store } = useSettings();
  const theme = storedTheme(settings?.theme);
  // Why the last choice was not stored; the next stored choice clears it.
  const [saveError, setSaveError] = useState<string | null>(null);

  useLayoutEffect(() => applyTheme(theme), [theme]);

  const setAppTheme = useCallback(
    (next: Theme) => {
      store.update({ theme: next }).then(
        () => setSaveError(null),
        (error: unknown) => {
          console.error("[theme] save failed:", error);
          setSaveError(errorText(error));
        },
      );
    },
    [store],
  );

  return { theme, setAppTheme, saveError };
}
