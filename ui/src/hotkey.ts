// The fixed hold-to-talk combination as the pages show it: Command and Option on a Mac, Ctrl and Alt elsewhere.
export function hotkeyLabel(platform: string | undefined): string {
  return platform !== undefined && /mac/i.test(platform) ? "\u2318 + \u2325 Hold" : "Ctrl + Alt Hold";
}

export const HOTKEY_LABEL = hotkeyLabel(typeof navigator === "undefined" ? undefined : navigator.platform);
