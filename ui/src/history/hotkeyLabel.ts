// The display text of the fixed hold-to-talk key combination.

/** The label for a platform string: the Command and Option signs on a Mac, Ctrl + Alt everywhere else. */
export function hotkeyLabelFor(platform: string | undefined): string {
  return platform !== undefined && platform.toLowerCase().includes("mac") ? "⌘ + ⌥ Hold" : "Ctrl + Alt Hold";
}

export const HOTKEY_LABEL = hotkeyLabelFor(typeof navigator === "undefined" ? undefined : navigator.platform);
