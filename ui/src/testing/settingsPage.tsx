// The settings page over a fake core that keeps the settings file, as the tab tests use it.
import { render } from "@testing-library/react";
import type { ReactNode } from "react";
import { Settings, type SettingsProps } from "../settings/Settings";
import { SettingsProvider, SettingsStore } from "../settings/settingsStore";
import type { AppSettings } from "../types";
import { installFakeBridge } from "./fakeBridge";
import { settingsWith } from "./settings";
import { fakeSettingsFile } from "./settingsFile";
import { settle } from "./settle";

/** A fresh fake bridge whose settings file starts as the defaults with `initial` changed. */
export function settingsCore(initial: Partial<AppSettings> = {}) {
  const fake = installFakeBridge();
  return { fake, store: fakeSettingsFile(fake, settingsWith(initial)) };
}

/** Renders `ui` under a settings store of its own, as the main window holds one. */
export function renderWithSettings(ui: ReactNode) {
  return render(<SettingsProvider>{ui}</SettingsProvider>);
}

/** Renders the page; `rerender` hands it new props as the main window would. */
export function renderSettings(props: Partial<SettingsProps> = {}) {
  const all: SettingsProps = {
    permissions: null,
    permissionsChecking: false,
    onRefreshPermissions: () => {},
    initialTab: "general",
    tabRequest: 0,
    ...props,
  };
  // One store across rerenders, as the main window keeps its own.
  const store = new SettingsStore();
  const page = (more: Partial<SettingsProps> = {}) => (
    <SettingsProvider store={store}>
      <Settings {...all} {...more} />
    </SettingsProvider>
  );
  const view = render(page());
  return { rerender: (more: Partial<SettingsProps>) => view.rerender(page(more)) };
}

/** The page over a fresh core, opened on `tab` once its first reads have answered. */
export async function openTab(tab: string, initial: Partial<AppSettings> = {}) {
  const core = settingsCore(initial);
  renderSettings({ initialTab: tab });
  await settle();
  return core;
}
