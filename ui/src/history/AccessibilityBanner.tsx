// The warnings for a missing permission: a card where the history is still empty, a one-line bar above a list.
import type { ReactNode } from "react";
import { HOTKEY_LABEL } from "../hotkey";

export interface AccessibilityBannerProps {
  onFix: () => void;
  compact?: boolean;
}

export function AccessibilityBanner({ onFix, compact = false }: AccessibilityBannerProps) {
  if (compact) {
    return (
      <CompactBanner icon="⚠️" text="Hotkey and paste not working - the display offers no synthetic input (XTEST)." onFix={onFix} />
    );
  }
  return (
    <FullBanner
      icon="🔒"
      title="The hotkey cannot work on this display"
      body="Quillorbant pastes with synthetic keystrokes and watches the keyboard for the global hold-to-record hotkey, both through the X11 display. This display offers no synthetic input (its XTEST extension is missing), so pressing the hotkey won’t start recording."
      onFix={onFix}
    >
      <div className="perm-banner__shortcut">
        <span className="perm-banner__shortcutLabel">Hotkey</span>
        <kbd className="hotkey-badge hotkey-badge--lg">{HOTKEY_LABEL}</kbd>
        <span className="perm-banner__shortcutHint">Hold to record · Release to paste</span>
      </div>
    </FullBanner>
  );
}

export interface MicrophoneBannerProps {
  onFix: () => void;
  compact?: boolean;
}

export function MicrophoneBanner({ onFix, compact = false }: MicrophoneBannerProps) {
  if (compact) {
    return (
      <CompactBanner
        icon="🎙️"
        text="No sound server - voice input is silent without it."
        onFix={onFix}
      />
    );
  }
  return (
    <FullBanner
      icon="🎙️"
      title="Start a sound server to dictate"
      body="Quillorbant records through the sound server (PulseAudio or PipeWire), and none answers. Without it, nothing can be recorded or transcribed."
      onFix={onFix}
      // Its own space above, also when it stands alone.
      marginTop={16}
    />
  );
}

function CompactBanner({ icon, text, onFix }: { icon: string; text: string; onFix: () => void }) {
  return (
    <div className="perm-banner perm-banner--compact">
      <span className="perm-banner__icon">{icon}</span>
      <span className="perm-banner__text">{text}</span>
      <button type="button" className="perm-banner__btn" onClick={onFix}>
        Fix now →
      </button>
    </div>
  );
}

interface FullBannerProps {
  icon: string;
  title: string;
  body: string;
  onFix: () => void;
  marginTop?: number;
  children?: ReactNode;
}

function FullBanner({ icon, title, body, onFix, marginTop, children }: FullBannerProps) {
  return (
    <div className="perm-banner perm-banner--full" style={marginTop === undefined ? undefined : { marginTop }}>
      <div className="perm-banner__card">
        <div className="perm-banner__icon-lg">{icon}</div>
        <h3 className="perm-banner__title">{title}</h3>
        <p className="perm-banner__body">{body}</p>
        {children}
        <div className="perm-banner__actions">
          <button type="button" className="btn btn--primary" onClick={onFix}>
            Fix permissions
          </button>
        </div>
      </div>
    </div>
  );
}
