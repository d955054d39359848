import { useEffect, useRef, useState, type ReactNode } from "react";
import { invoke } from "../bridge";
import { useWaylandSession, WaylandNoticeCard } from "../WaylandNotice";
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
  busy: boolean;
  onCheck: () => void;
  children?: ReactNode;
}

// Nothing here asks the desktop for a permission: the core checks what the display and the sound server offer,
// so the button is a check. A settings button stands beside it only where a program can change the setting.
function GuideActions({ busy, onCheck, children }: ActionsProps) {
  return (
    <div className="perm-actions">
      <button type="button" className="btn btn--primary perm-actions__primary" disabled={busy} onClick={onCheck}>
        {busy ? "Checking…" : "Check again"}
      </button>
      {children}
    </div>
  );
}

// The sound-settings programs start detached and answer at once; the next check shows what changed.
function openSoundSettings() {
  invoke("open_microphone_settings").catch(() => undefined);
}

/** Whether one of the sound-settings programs is installed; null until the core has answered. */
function useSoundSettingsProgram(): boolean | null {
  const [installed, setInstalled] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    invoke("has_microphone_settings_program").then(
      (answer) => live && setInstalled(answer),
      (error: unknown) => console.error("[Permissions] has_microphone_settings_program failed:", error),
    );
    return () => {
      live = false;
    };
  }, []);
  return installed;
}

/**
 * Whether the sound server has an input device: it can answer with only the monitors of its outputs. Read again
 * with every snapshot that finds the server; null while unknown.
 */
function useMicrophoneFound(permissions: PermissionStatus | null): boolean | null {
  const [found, setFound] = useState<boolean | null>(null);
  const serverAnswers = permissions?.microphone === true;
  useEffect(() => {
    if (!serverAnswers) return;
    let live = true;
    invoke("list_input_devices_cmd").then(
      (devices) => live && setFound(devices.length > 0),
      (error: unknown) => console.error("[Permissions] list_input_devices_cmd failed:", error),
    );
    return () => {
      live = false;
    };
  }, [serverAnswers, permissions]);
  return serverAnswers ? found : null;
}

function SoundSettings({ installed }: { installed: boolean | null }) {
  if (installed === null) return null;
  if (!installed) {
    return (
      <p className="perm-actions__secondary perm-actions__note">
        No sound-settings program is installed (for example pavucontrol or the desktop's Sound settings); install one
        to see and choose the input devices.
      </p>
    );
  }
  return (
    <button type="button" className="perm-btn perm-actions__secondary" onClick={openSoundSettings}>
      Open sound settings manually
    </button>
  );
}

export function Permissions({ permissions, checking, onRefresh }: PermissionsProps) {
  const [busy, setBusy] = useState(false);
  const [toast, setToast] = useState(false);
  const lastAccessibility = useRef<boolean | null>(null);
  const soundSettings = useSoundSettingsProgram();
  const microphoneFound = useMicrophoneFound(permissions);

  useEffect(() => {
    if (!permissions) return;
    if (lastAccessibility.current === false && permissions.accessibility) setToast(true);
    lastAccessibility.current = permissions.accessibility;
  }, [permissions]);

  const keyboard = permissions?.accessibility === true;
  const soundServer = permissions?.microphone === true;
  const noMicrophone = soundServer && microphoneFound === false;
  const binaryPath = permissions?.binary_path ?? "";

  const check = async (command: "request_accessibility_permission" | "request_microphone_permission") => {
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

  const wayland = useWaylandSession();
  const microphoneStatus = noMicrophone
    ? "No microphone found - the sound server has no input device, only the monitors of its outputs."
    : soundServer
      ? "Granted - voice input is enabled."
      : permissions?.microphone_status === "denied"
        ? "Denied - allow the microphone in your desktop's privacy settings."
        : "Needs a running sound server (PulseAudio or PipeWire) to capture your voice.";

  return (
    <section className="settings-section">
      <h2 className="settings-section__title">Permissions</h2>
      {wayland && <WaylandNoticeCard />}
      {toast && (
        <div className="perm-granted-toast">
          {wayland
            ? "Keyboard and paste ready - for X11 applications of this Wayland session."
            : "Keyboard and paste ready - the global hotkey is now active."}
        </div>
      )}
      <div className="perm-list">
        <PermissionRow
          name="Keyboard and paste"
          granted={keyboard}
          status={
            keyboard
              ? wayland
                ? "Available for X11 applications only - native Wayland applications see neither the hotkey nor the paste."
                : "Granted - the global hotkey is active."
              : "Needs an X11 display that lets Quillorbant observe the keyboard and send keystrokes, for the hotkey and the paste."
          }
        >
          <p className="perm-guide-intro">
            There is nothing to allow: Quillorbant checks the display itself. It needs an <strong>X11</strong> session
            whose display offers keyboard observation and synthetic input (the <strong>XKB and XTEST</strong>{" "}
            extensions). No settings program can change this. Status updates automatically.
          </p>
          <GuideActions busy={busy} onCheck={() => void check("request_accessibility_permission")} />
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
        <PermissionRow name="Microphone" granted={soundServer && !noMicrophone} status={microphoneStatus}>
          <p className="perm-guide-intro">
            {noMicrophone ? (
              <>
                Connect a microphone, or turn on an input device in the sound settings. Status updates when you check
                again or return to this window.
              </>
            ) : (
              <>
                There is no permission dialog: Quillorbant records through the <strong>sound server</strong>{" "}
                (PulseAudio or PipeWire), which must be running and answer. Start it, then check again.
              </>
            )}
          </p>
          <GuideActions busy={busy} onCheck={() => void check("request_microphone_permission")}>
            <SoundSettings installed={soundSettings} />
          </GuideActions>
        </PermissionRow>
      </div>
      <button type="button" className="perm-refresh" disabled={checking} onClick={onRefresh}>
        {checking ? "Checking…" : "↻  Refresh status"}
      </button>
    </section>
  );
}
