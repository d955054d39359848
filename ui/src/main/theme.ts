import { useCallback, useEffect, useRef, useState } from "react";
import { errorText, invoke } from "../bridge";

export type Theme = "light" | "dark";

/** Sets the theme on the html element; the two theme rules of the style sheet give the tokens their values. */
export function applyTheme(theme: Theme): void {
  document.documentElement.setAttribute("data-theme", theme);
}

/** The stored theme: "light" only for exactly "light". */
export function storedTheme(value: unknown): Theme {
  return value === "light" ? "light" : "dark";
}

export function useAppTheme(): { theme: Theme; setAppTheme: (theme: Theme) => void; saveError: string | null } {
  const [theme, setTheme] = useState<Theme>("dark");
  // Why the last choice was not stored; the next stored choice clears it.
  const [saveError, setSaveError] = useState<string | null>(null);
  // Once the user has chosen, the answer of the initial read must not put the stored theme back.
  const chosen = useRef(false);

  useEffect(() => {
    let live = true;
    invoke("get_settings").then(
      (settings) => {
        if (!live || chosen.current) return;
        const stored = storedTheme(settings.theme);
        setTheme(stored);
        applyTheme(stored);
      },
      () => {
        if (!live || chosen.current) return;
        setTheme("dark");
        applyTheme("dark");
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const setAppTheme = useCallback((next: Theme) => {
    chosen.current = true;
    setTheme(next);
    applyTheme(next);
    invoke("get_settings")
      .then((settings) => invoke("save_settings", { settings: { ...settings, theme: next } }))
      .then(
        () => setSaveError(null),
        (error: unknown) => {
          console.error("[theme] save failed:", error);
          setSaveError(errorText(error));
        },
      );
  }, []);

  return { theme, setAppTheme, saveError };
}
