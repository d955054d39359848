import { useRef } from "react";
import { normalizePillColor, type ColorPreset } from "./overlayColors";

export interface OverlayColorControlProps {
  label: string;
  value: string;
  presets: readonly ColorPreset[];
  /** Receives the chosen colour already normalised. */
  onChange: (color: string) => void;
  normalize?: (value: string) => string;
}

export function OverlayColorControl({
  label,
  value,
  presets,
  onChange,
  normalize = normalizePillColor,
}: OverlayColorControlProps) {
  const input = useRef<HTMLInputElement>(null);
  const current = normalize(value);
  const choose = (color: string) => onChange(normalize(color));
  return (
    <div className="overlay-color-control">
      <div className="overlay-color-control__header">
        <span className="settings-label">{label}</span>
        <button
          type="button"
          className="btn btn--outline btn--sm overlay-color-control__pick-btn"
          onClick={() => input.current?.click()}
        >
          <span className="overlay-color-control__chip" style={{ background: current }} aria-hidden="true" />
          Change colour
        </button>
        <input
          ref={input}
          type="color"
          className="overlay-color-control__input"
          value={current}
          tabIndex={-1}
          aria-label={`${label} picker`}
          onChange={(event) => choose(event.target.value)}
        />
      </div>
      <div className="overlay-settings__swatches">
        {presets.map((preset) => (
          <button
            key={preset.id}
            type="button"
            className={`overlay-settings__swatch${normalize(preset.value) === current ? " overlay-settings__swatch--active" : ""}`}
            style={{ background: preset.value }}
            title={preset.label}
            aria-label={preset.label}
            onClick={() => choose(preset.value)}
          />
        ))}
      </div>
    </div>
  );
}
