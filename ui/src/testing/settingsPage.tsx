// The settings page over a fake core that keeps the settings file, as the tab tests use it.
import { render } from "@testing-library/react";
import { Settings, type SettingsProps } from "../settings/Settings";
import type { AppSettings } from "../types";
import { installFakeBridge } from "./fakeBridge";
import { settingsWith } from "./settings";
import { fakeSettingsStore } from "./settingsStore";
import { settle } from "./settle";

/** A fresh fake bridge whose settings file starts as the defaults with `initial` changed. */
export function settingsCore(initial: Partial<AppSettings> = {}) {
  const fake = installFakeBridge();
  return { fake, store: fakeSettingsStore(fake, settingsWith(initial)) };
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
  const view = render(<Settings {...all} />);
  return { rerender: (more: Partial<SettingsProps>) => view.rerender(<Settings {...all} {...more} />) };
}

/** The page over a fresh core, opened on `tab` once its first reads have answered. */
export async function openTab(tab: string, initial: Partial<AppSettings> = {}) {
  const core = settingsCore(initial);
  renderSettings({ initialTab: tab });
  await settle();
  return core;
}
