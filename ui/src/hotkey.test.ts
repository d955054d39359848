import { expect, it } from "vitest";
import { hotkeyLabel } from "./hotkey";

it.each([
  ["MacIntel", "⌘ + ⌥ Hold"],
  ["macOS", "⌘ + ⌥ Hold"],
  ["Linux x86_64", "Ctrl + Alt Hold"],
  ["Win32", "Ctrl + Alt Hold"],
  ["", "Ctrl + Alt Hold"],
  [undefined, "Ctrl + Alt Hold"],
])("the platform %j shows %s", (platform, label) => {
  expect(hotkeyLabel(platform)).toBe(label);
});
