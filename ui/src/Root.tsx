import { windowLabel } from "./bridge";
import { App } from "./main/App";
import { useAppTheme } from "./main/theme";
import { Overlay } from "./overlay/Overlay";
import { SettingsProvider } from "./settings/settingsStore";

export type View = "main" | "overlay";

export const OVERLAY_LABEL = "overlay";

/** The overlay window shows the overlay view; every other window the main-window shell. */
export function viewFor(label: string): View {
  return label === OVERLAY_LABEL ? "overlay" : "main";
}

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

export function Root() {
  if (viewFor(windowLabel()) === "overlay") return <Overlay />;
  return (
    <SettingsProvider>
      <ThemedApp />
    </SettingsProvider>
  );
}
