import { useState, type CSSProperties } from "react";
import { invoke } from "../bridge";
import { WaveBars } from "../overlay/WaveBars";
// The pill's own style sheet, so that the preview is drawn as the overlay draws it.
import "../overlay/overlay.css";
import type { EditingTabProps } from "./change";
import {
  ACCENT_COLOR_PRESETS,
  colorsAtDefault,
  DEFAULT_ACCENT_COLOR,
  DEFAULT_PILL_COLOR,
  normalizeAccentColor,
  normalizePillColor,
  overlayColors,
  PILL_COLOR_PRESETS,
} from "./overlayColors";
import { OverlayColorControl } from "./OverlayColorControl";
import { useSettings } from "./settingsStore";
import "./overlaySettings.css";
import { overlayStatusText, overlayVisibility, type OverlayVisibility } from "./overlayVisibility";

type OverlayAction =
  | { command: "show_overlay" | "hide_overlay" | "reset_overlay_position" }
  | { command: "hide_overlay_for"; hours: number };

const VISIBILITY_ACTIONS: { label: string; matches: OverlayVisibility; action: OverlayAction }[] = [
  { label: "Show overlay", matches: "visible", action: { command: "show_overlay" } },
  { label: "Hide overlay", matches: "hidden", action: { command: "hide_overlay" } },
  { label: "Hide for 1 hour", matches: "timed", action: { command: "hide_overlay_for", hours: 1 } },
];

export function OverlaySection({ settings, onSettingsChange }: EditingTabProps) {
  const [actionBusy, setActionBusy] = useState(false);
  const colors = overlayColors(settings);
  const visibility = overlayVisibility(settings);
  const previewStyle = { "--overlay-bg": colors.pill, "--overlay-wave": colors.accent } as CSSProperties;

  const { store } = useSettings();

  // The command changes the stored settings itself, in turn with the page's changes; the store then reads what it
  // wrote. Nothing is saved back from here.
  const runOverlayAction = async (action: OverlayAction) => {
    setActionBusy(true);
    try {
      await store.write(() =>
        action.command === "hide_overlay_for"
          ? invoke(action.command, { hours: action.hours })
          : invoke(action.command),
      );
    } catch (error) {
      console.error("[OverlaySection]", error);
    } finally {
      setActionBusy(false);
    }
  };

  return (
    <div className="overlay-settings">
      <p className="settings-section__note">
        The floating pill follows you across apps. Right-click it for quick actions, or configure it here.
      </p>

      <div className="settings-divider" />
      <h3 className="settings-subsection__title">Visibility</h3>
      <p className="settings-label--muted overlay-settings__status">
        Status: <strong>{overlayStatusText(settings)}</strong>
      </p>
      <div className="overlay-settings__actions">
        {VISIBILITY_ACTIONS.map(({ label, matches, action }) => (
          <button
            key={label}
            type="button"
            className={`btn btn--outline${visibility === matches ? " overlay-settings__action--active" : ""}`}
            disabled={actionBusy || visibility === matches}
            onClick={() => void runOverlayAction(action)}
          >
            {label}
          </button>
        ))}
      </div>

      <div className="settings-divider" />
      <h3 className="settings-subsection__title">Appearance</h3>
      <div className="overlay-settings__preview-row">
        <div className="overlay-settings__preview-col">
          <span className="overlay-settings__preview-label">Idle</span>
          <div className="overlay-pill overlay-settings__preview-pill" style={previewStyle} aria-hidden="true">
            <span className="overlay-idle-dot" />
            <span className="overlay-brand">Quillorbant</span>
          </div>
        </div>
        <div className="overlay-settings__preview-col">
          <span className="overlay-settings__preview-label">Recording</span>
          <div className="overlay-pill overlay-settings__preview-pill" style={previewStyle} aria-hidden="true">
            <span className="overlay-rec-dot" />
            <WaveBars active />
          </div>
        </div>
      </div>
      <OverlayColorControl
        label="Pill colour"
        value={colors.pill}
        presets={PILL_COLOR_PRESETS}
        normalize={normalizePillColor}
        onChange={(color) => void onSettingsChange({ overlay_color: color })}
      />
      <OverlayColorControl
        label="Audio indicator colour"
        value={colors.accent}
        presets={ACCENT_COLOR_PRESETS}
        normalize={normalizeAccentColor}
        onChange={(color) => void onSettingsChange({ overlay_accent_color: color })}
      />
      <div className="overlay-settings__appearance-actions">
        <button
          type="button"
          className="btn btn--outline"
          disabled={colorsAtDefault(colors)}
          onClick={() =>
            void onSettingsChange({
              overlay_color: DEFAULT_PILL_COLOR,
              overlay_accent_color: DEFAULT_ACCENT_COLOR,
            })
          }
        >
          Reset colours to default
        </button>
      </div>

      <div className="settings-divider" />
      <h3 className="settings-subsection__title">Position</h3>
      <p className="settings-section__note">
        Drag the pill to move it. If it ends up off-screen, reset it to the top-centre.
      </p>
      <button
        type="button"
        className="btn btn--outline"
        disabled={actionBusy}
        onClick={() => void runOverlayAction({ command: "reset_overlay_position" })}
      >
        Reset overlay position
      </button>
    </div>
  );
}
