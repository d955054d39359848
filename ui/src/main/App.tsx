import { useCallback, useEffect, useReducer } from "react";
import { currentWindow, invoke } from "../bridge";
import { Dashboard } from "../history/Dashboard";
import { useHistory } from "../history/useHistory";
import { DictionaryPage } from "../dictionary/DictionaryPage";
import { Onboarding } from "../onboarding/Onboarding";
import { useRecordingErrorWatch } from "../settings/lastRecordingError";
import { Settings } from "../settings/Settings";
import { useSettingsStore } from "../settings/settingsStore";
import { UsagePage } from "../usage/UsagePage";
import { useCoreValue } from "../useCoreValue";
import { useEvent } from "../useSubscription";
import { NavLogo } from "./NavLogo";
import { StorageNotices } from "./StorageNotices";
import type { Theme } from "./theme";
import { ThemeToggle } from "./ThemeToggle";
import { INITIAL_NAVIGATION, navigate, type Page } from "./navigation";
import { usePermissions } from "./usePermissions";

const PAGES: { page: Page; label: string }[] = [
  { page: "dashboard", label: "History" },
  { page: "dictionary", label: "Dictionary" },
  { page: "usage", label: "Usage" },
  { page: "settings", label: "Settings" },
];

export function App({ theme, onThemeChange }: { theme: Theme; onThemeChange: (theme: Theme) => void }) {
  const [{ phase, page, tabRequest }, dispatch] = useReducer(navigate, INITIAL_NAVIGATION);

  const store = useSettingsStore();
  const history = useHistory();
  useRecordingErrorWatch();
  const { permissions, accessibilityOk, refresh, checking } = usePermissions(phase === "app");
  const microphoneOk = permissions ? permissions.microphone : true;

  // A check that fails shows the onboarding, as a first run does.
  const onboarded = useCoreValue(() => invoke("has_completed_onboarding"), { onError: () => {} });
  useEffect(() => {
    if (onboarded.error === null && onboarded.value === undefined) return;
    dispatch({ type: "onboarding_checked", completed: Boolean(onboarded.value) });
    if (!onboarded.value) return;
    // Stored settings that cannot be read show as the defaults; the user is not sent back to the onboarding.
    void store.load().then((settings) =>
      invoke("load_model", { modelId: settings.active_model }).catch((error: unknown) =>
        console.warn("[App] Background model load failed:", error),
      ),
    );
  }, [onboarded.value, onboarded.error, store]);

  useEffect(() => {
    if (phase === "app") currentWindow.focus().catch((error: unknown) => console.error(error));
  }, [phase]);

  useEvent("app:open_settings", ({ payload }) =>
    dispatch({ type: "open_settings_tab", tab: payload.tab, enter: true }),
  );
  useEvent("permission:accessibility_required", () => dispatch({ type: "accessibility_required" }));
  const openPermissions = useCallback(() => dispatch({ type: "open_settings_tab", tab: "permissions" }), []);
  const setPage = (next: Page) => dispatch({ type: "show_page", page: next });

  if (phase === "loading") {
    return (
      <div className="app-loading">
        <ThemeToggle theme={theme} onChange={onThemeChange} floating />
        Loading…
      </div>
    );
  }

  if (phase === "onboarding") {
    return (
      <>
        <ThemeToggle theme={theme} onChange={onThemeChange} floating />
        <StorageNotices besideToggle />
        <Onboarding onComplete={() => dispatch({ type: "onboarding_completed" })} />
      </>
    );
  }

  const warn = !accessibilityOk || !microphoneOk;
  return (
    <div className="main-layout">
      <nav className="main-nav">
        <div className="main-nav__brand">
          <NavLogo />
          <span className="main-nav__name">Quillorbant</span>
        </div>
        <div className="main-nav__end">
          <div className="main-nav__tabs">
            {PAGES.map((entry) => {
              const classes = ["main-nav__tab"];
              if (entry.page === page) classes.push("main-nav__tab--active");
              const warned = entry.page === "settings" && warn;
              if (warned) classes.push("main-nav__tab--warn");
              return (
                <button key={entry.page} type="button" className={classes.join(" ")} onClick={() => setPage(entry.page)}>
                  {entry.label}
                  {warned && <span className="nav-warn-dot" />}
                </button>
              );
            })}
          </div>
          <ThemeToggle theme={theme} onChange={onThemeChange} />
        </div>
      </nav>
      <main className="main-content">
        <StorageNotices />
        {page === "dashboard" && (
          <Dashboard
            history={history}
            accessibilityOk={accessibilityOk}
            microphoneOk={microphoneOk}
            onOpenPermissions={openPermissions}
          />
        )}
        {page === "dictionary" && <DictionaryPage />}
        {page === "usage" && <UsagePage />}
        {page === "settings" && (
          <Settings
            permissions={permissions}
            permissionsChecking={checking}
            onRefreshPermissions={refresh}
            initialTab={tabRequest.tab}
            tabRequest={tabRequest.id}
          />
        )}
      </main>
    </div>
  );
}
