import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { errorText } from "../bridge";
import { HOTKEY_LABEL } from "../hotkey";
import type { PermissionStatus } from "../types";
import { useWaylandSession } from "../WaylandNotice";
import type { SettingsChange } from "./change";
import { DictationSettings } from "./DictationSettings";
import { MicSection } from "./MicSection";
import { ModelSwitcher } from "./ModelSwitcher";
import { OverlaySection } from "./OverlaySection";
import { Permissions } from "./Permissions";
import { useSettings } from "./settingsStore";
import { requestedTab, SETTINGS_TABS, type SettingsTab } from "./tabs";
import "./settings.css";

export const SAVED_NOTICE_MS = 1500;

export interface SettingsProps {
  permissions: PermissionStatus | null;
  permissionsChecking: boolean;
  onRefreshPermissions: () => void;
  /** The tab to open at, and to switch to whenever `tabRequest` changes. */
  initialTab: string;
  /** Grows with every request for a tab, also for the same tab again. */
  tabRequest: number;
}

function GeneralTab() {
  const wayland = useWaylandSession();
  return (
    <>
      <div className="settings-hotkey-row">
        <kbd className="hotkey-badge hotkey-badge--lg">{HOTKEY_LABEL}</kbd>
        <span className="settings-label--muted">Hold to record · Release to transcribe &amp; paste</span>
      </div>
      <p className="settings-section__note">
        {wayland
          ? "In this Wayland session the hotkey and the paste work only while an X11 application has the focus; " +
            "native Wayland applications see neither (see Permissions)."
          : "The hotkey works in every application of this X11 session. It needs a display that lets Quillorbant " +
            "observe the keyboard and send keystrokes (see Permissions)."}
      </p>
    </>
  );
}

export function Settings({
  permissions,
  permissionsChecking,
  onRefreshPermissions,
  initialTab,
  tabRequest,
}: SettingsProps) {
  const [tab, setTab] = useState<SettingsTab>(() => requestedTab(initialTab));
  const [seenRequest, setSeenRequest] = useState(tabRequest);
  if (tabRequest !== seenRequest) {
    // A new request from the main window, also one for the tab asked for before.
    setSeenRequest(tabRequest);
    setTab(requestedTab(initialTab));
  }

  const { settings, unreadable, store } = useSettings();
  const [status, setStatus] = useState("");
  const [saveError, setSaveError] = useState("");
  // The "Saved" notices' timers (each save's own clears the notice), cleared when the page goes so that nothing
  // updates an unmounted page.
  const savedNotices = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const timers = savedNotices.current;
    return () => timers.forEach(clearTimeout);
  }, []);

  // The page reads the stored settings when it is created and whenever the Overlay tab opens: the overlay's
  // position and the timed restore change them without an event.
  useEffect(() => {
    if (tab === "overlay") void store.read();
  }, [tab, store]);
  useEffect(() => void store.read(), [store]);

  const onSettingsChange: SettingsChange = useCallback(
    (changes) =>
      store.update(changes).then(
        () => {
          setSaveError("");
          setStatus("Saved");
          const timer = setTimeout(() => {
            savedNotices.current.delete(timer);
            setStatus("");
          }, SAVED_NOTICE_MS);
          savedNotices.current.add(timer);
          return true;
        },
        (error: unknown) => {
          console.error("[Settings] update_settings failed:", error);
          setSaveError(`Settings not saved: ${errorText(error)}`);
          return false;
        },
      ),
    [store],
  );

  if (!settings) return <div className="settings-loading">Loading…</div>;

  const content = (id: SettingsTab): ReactNode => {
    const props = { settings, onSettingsChange };
    switch (id) {
      case "general":
        return <GeneralTab />;
      case "dictation":
        return <DictationSettings {...props} />;
      case "overlay":
        return <OverlaySection {...props} />;
      case "microphone":
        return <MicSection {...props} />;
      case "models":
        return <ModelSwitcher {...props} />;
      case "permissions":
        return <Permissions permissions={permissions} checking={permissionsChecking} onRefresh={onRefreshPermissions} />;
    }
  };
  const active = SETTINGS_TABS.find((info) => info.id === tab)!;
  const permissionMissing = permissions !== null && !(permissions.accessibility && permissions.microphone);

  return (
    <div className="settings-container">
      {status && <span className="settings-status settings-status--floating">{status}</span>}
      <div className="settings-tabs">
        {SETTINGS_TABS.map(({ id, label }) => (
          <button
            key={id}
            type="button"
            className={`settings-tab${id === tab ? " settings-tab--active" : ""}`}
            onClick={() => setTab(id)}
          >
            {label}
            {id === "permissions" && permissionMissing && <span className="settings-tab__dot" />}
          </button>
        ))}
      </div>
      <div className="settings-panel">
        {unreadable && (
          <p className="settings-error settings-error--unreadable" role="status">
            The stored settings could not be read, so the defaults are shown. Your next change replaces them.
          </p>
        )}
        {saveError && (
          <p className="settings-error" role="alert">
            {saveError}
          </p>
        )}
        {active.title === null ? (
          content(active.id)
        ) : (
          <section className="settings-section">
            <h2 className="settings-section__title">{active.title}</h2>
            {content(active.id)}
          </section>
        )}
      </div>
    </div>
  );
}
