import { useEffect, useRef, useState, type ReactNode } from "react";
import { invoke } from "../bridge";
import { WaylandNotice } from "../WaylandNotice";
import "./permissions.css";
import type { PermissionStatus } from "../types";

export interface PermissionsProps {
  permissions: PermissionStatus | null;
  checking: boolean;
  onRefresh: () => void;
}

interface RowProps {
  name: string;
  granted: boolean;
  status: string;
  children: ReactNode;
}

function PermissionRow({ name, granted, status, children }: RowProps) {
  return (
    <div className="perm-row perm-row--stacked">
      <div className="perm-row__left">
        <span className={`perm-dot ${granted ? "perm-dot--ok" : "perm-dot--err"}`} />
        <div className="perm-row__info">
          <span className="perm-row__name">{name}</span>
          <span className="perm-row__desc">{status}</span>
          {!granted && <div className="perm-row__guide">{children}</div>}
        </div>
      </div>
    </div>
  );
}

interface ActionsProps {
  label: string;
  busyLabel: string;
  busy: boolean;
  onRequest: () => void;
  settingsLabel: string;
  onOpenSettings: () => void;
}

function GuideActions({ label, busyLabel, busy, onRequest, settingsLabel, onOpenSettings }: ActionsProps) {
  return (
    <div className="perm-actions">
      <button type="button" className="btn btn--primary perm-actions__primary" disabled={busy} onClick={onRequest}>
        {busy ? busyLabel : label}
      </button>
      <button type="button" className="perm-btn perm-actions__secondary" onClick={onOpenSettings}>
        {settingsLabel}
      </button>
    </div>
  );
}

// The settings programs start detached and answer at once; the next check shows what changed.
function openSettings(command: "open_accessibility_settings" | "open_microphone_settings") {
  invoke(command).catch(() => undefined);
}

export function Permissions({ permissions, checking, onRefresh }: PermissionsProps) {
  const [busy, setBusy] = useState(false);
  const [toast, setToast] = useState(false);
  const lastAccessibility = useRef<boolean | null>(null);

  useEffect(() => {
    if (!permissions) return;
    if (lastAccessibility.current === false && permissions.accessibility) setToast(true);
    lastAccessibility.current = permissions.accessibility;
  }, [permissions]);

  const accessibility = permissions?.accessibility === true;
  const microphone = permissions?.microphone === true;
  const binaryPath = permissions?.binary_path ?? "";

  const request = async (command: "request_accessibility_permission" | "request_microphone_permission") => {
    setBusy(true);
    try {
      await invoke(command);
      onRefresh();
    } catch (error) {
      console.error(`[Permissions] ${command} failed:`, error);
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="settings-section">
      <h2 className="settings-section__title">Permissions</h2>
      <WaylandNotice />
      {toast && <div className="perm-granted-toast">Accessibility granted - the global hotkey is now active.</div>}
      <div className="perm-list">
        <PermissionRow
          name="Accessibility"
          granted={accessibility}
          status={accessibility ? "Granted - the global hotkey is active." : "Required for the global hold-to-record hotkey."}
        >
          <p className="perm-guide-intro">
            Click <strong>Allow Accessibility</strong> below to check again. There is no system dialog: the hotkey
            needs an X display that offers key observation and synthetic input (the <strong>XKB and XTEST</strong>{" "}
            extensions). Status updates automatically when you return.
          </p>
          <GuideActions
            label="Allow Accessibility"
            busyLabel="Checking…"
            busy={busy}
            onRequest={() => void request("request_accessibility_permission")}
            settingsLabel="Open accessibility settings manually"
            onOpenSettings={() => openSettings("open_accessibility_settings")}
          />
          <details className="perm-manual-details">
            <summary>Still not granted? Check the display</summary>
            <ol className="perm-guide-steps">
              <li>
                Sign in to an <strong>X11</strong> session: a Wayland session does not let applications observe keys.
              </li>
              <li>
                Run <kbd className="hotkey-badge">xdpyinfo -queryExtensions</kbd> in a terminal there; its list must
                hold <strong>XKEYBOARD</strong> and XTEST. Quillorbant runs from this path:
              </li>
            </ol>
            {binaryPath !== "" && (
              <div className="perm-path-block">
                <code className="perm-binary-path">{binaryPath}</code>
                <button
                  type="button"
                  className="perm-copy-path"
                  onClick={() => void navigator.clipboard?.writeText(binaryPath).catch(() => undefined)}
                >
                  Copy path
                </button>
              </div>
            )}
            <ol className="perm-guide-steps" start={3}>
              <li>
                Quit Quillorbant, start it again from <strong>that session</strong>, then return here.
              </li>
            </ol>
          </details>
        </PermissionRow>
        <PermissionRow
          name="Microphone"
          granted={microphone}
          status={
            microphone
              ? "Granted - voice input is enabled."
              : permissions?.microphone_status === "denied"
                ? "Denied - allow the microphone in your desktop's privacy settings."
                : "Required to capture your voice for transcription."
          }
        >
          <p className="perm-guide-intro">
            Click <strong>Allow Microphone</strong> below to check again. There is no system dialog: Quillorbant
            records through the <strong>sound server</strong> (PulseAudio or PipeWire), which must be running and
            answer. Open the sound settings to check that it does and that an input device is there.
          </p>
          <GuideActions
            label="Allow Microphone"
            busyLabel="Waiting…"
            busy={busy}
            onRequest={() => void request("request_microphone_permission")}
            settingsLabel="Open sound settings manually"
            onOpenSettings={() => openSettings("open_microphone_settings")}
          />
        </PermissionRow>
      </div>
      <button type="button" className="perm-refresh" disabled={checking} onClick={onRefresh}>
        {checking ? "Checking…" : "↻  Refresh status"}
      </button>
    </section>
  );
}
