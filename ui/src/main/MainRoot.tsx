// The main window's view: the shell with the stored theme, under the settings every page shares.
import { SettingsProvider } from "../settings/settingsStore";
import { App } from "./App";
import { useAppTheme } from "./theme";

export function ThemedApp() {
  const { theme, setAppTheme, saveError } = useAppTheme();
  return (
    <>
      <App theme={theme} onThemeChange={setAppTheme} />
      {/* Under the theme switch, where the change was made. */}
      {saveError !== null && (
        <p className="theme-error" role="alert">
          {`Theme not saved: ${saveError}`}
        </p>
      )}
    </>
  );
}

export function MainRoot() {
  return (
    <SettingsProvider>
      <ThemedApp />
    </SettingsProvider>
  );
}
