import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { App } from "../main/App";
import { installFakeBridge } from "../testing/fakeBridge";
import { settingsWith } from "../testing/settings";
import { renderWithSettings } from "../testing/settingsPage";
import { settle } from "../testing/settle";
import type { MicrophoneStatus, PermissionStatus } from "../types";
import { Permissions, type PermissionsProps } from "./Permissions";
import { expectLogged } from "../testing/console";

function status(accessibility: boolean, microphone: boolean, microphone_status?: MicrophoneStatus): PermissionStatus {
  return {
    accessibility,
    microphone,
    microphone_status: microphone_status ?? (microphone ? "authorized" : "restricted"),
    binary_path: "/opt/My Apps/quillorbant",
  };
}

function tab(props: Partial<PermissionsProps> = {}) {
  if (!window.__QUILLORBANT__) installFakeBridge();
  const all: PermissionsProps = { permissions: null, checking: false, onRefresh: vi.fn(), ...props };
  const view = render(<Permissions {...all} />);
  return {
    ...all,
    unmount: view.unmount,
    rerender: (more: Partial<PermissionsProps>) => view.rerender(<Permissions {...all} {...more} />),
  };
}

const rows = () =>
  [...document.querySelectorAll(".perm-row")].map((row) => ({
    name: row.querySelector(".perm-row__name")?.textContent,
    dot: row.querySelector(".perm-dot")?.className,
    status: row.querySelector(".perm-row__desc")?.textContent,
    guide: row.querySelector(".perm-row__guide") !== null,
  }));
const toast = () => document.querySelector(".perm-granted-toast")?.textContent ?? null;
const button = (name: string | RegExp) => screen.getByRole<HTMLButtonElement>("button", { name });

const ok = "perm-dot perm-dot--ok";
const err = "perm-dot perm-dot--err";
const KEYBOARD = "Keyboard and paste";
const KEYBOARD_MISSING =
  "Needs an X11 display that lets Quillorbant observe the keyboard and send keystrokes, for the hotkey and the paste.";
const MICROPHONE_MISSING = "Needs a running sound server (PulseAudio or PipeWire) to capture your voice.";
const GRANTED_TOAST = "Keyboard and paste ready - the global hotkey is now active.";

describe("Permissions tab", () => {
  it.each<[string, PermissionStatus | null, ReturnType<typeof rows>]>([
    [
      "no snapshot yet",
      null,
      [
        { name: KEYBOARD, dot: err, status: KEYBOARD_MISSING, guide: true },
        { name: "Microphone", dot: err, status: MICROPHONE_MISSING, guide: true },
      ],
    ],
    [
      "both granted",
      status(true, true),
      [
        { name: KEYBOARD, dot: ok, status: "Granted - the global hotkey is active.", guide: false },
        { name: "Microphone", dot: ok, status: "Granted - voice input is enabled.", guide: false },
      ],
    ],
    [
      "microphone denied",
      status(true, false, "denied"),
      [
        { name: KEYBOARD, dot: ok, status: "Granted - the global hotkey is active.", guide: false },
        {
          name: "Microphone",
          dot: err,
          status: "Denied - allow the microphone in your desktop's privacy settings.",
          guide: true,
        },
      ],
    ],
    [
      "microphone not determined",
      status(false, false, "not_determined"),
      [
        { name: KEYBOARD, dot: err, status: KEYBOARD_MISSING, guide: true },
        { name: "Microphone", dot: err, status: MICROPHONE_MISSING, guide: true },
      ],
    ],
  ])("with %s", (_, permissions, expected) => {
    tab({ permissions });
    expect(rows()).toEqual(expected);
    expect(document.querySelector(".perm-path-block") !== null).toBe(permissions !== null && !permissions.accessibility);
  });

  it("the folded guide starts closed and holds the path to copy, exactly as shown", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    tab({ permissions: status(false, true) });
    expect(document.querySelector<HTMLDetailsElement>(".perm-manual-details")?.open).toBe(false);
    expect(document.querySelector(".perm-binary-path")?.textContent).toBe("/opt/My Apps/quillorbant");
    fireEvent.click(button("Copy path"));
    expect(writeText).toHaveBeenCalledWith("/opt/My Apps/quillorbant");
  });

  it("a check disables both check buttons until it answers, then re-checks", async () => {
    const fake = installFakeBridge();
    const view = tab({ permissions: status(false, false) });
    const [keyboard, microphone] = screen.getAllByRole<HTMLButtonElement>("button", { name: "Check again" });
    fireEvent.click(keyboard);
    await settle();
    expect(screen.getAllByRole<HTMLButtonElement>("button", { name: "Checking…" }).map((b) => b.disabled)).toEqual([
      true,
      true,
    ]);

    fake.pending("request_accessibility_permission")!.resolve(false);
    await settle();
    expect([keyboard.disabled, microphone.disabled]).toEqual([false, false]);
    expect(view.onRefresh).toHaveBeenCalledTimes(1);
  });

  it.each([
    [0, "request_accessibility_permission"],
    [1, "request_microphone_permission"],
  ])("a failed check of row %i is logged and brings no re-check", async (row, command) => {
    installFakeBridge().respond(command, () => {
      throw `command ${command} not found`;
    });
    const view = tab({ permissions: status(false, false) });
    fireEvent.click(screen.getAllByRole("button", { name: "Check again" })[row]);
    await settle();
    expectLogged("error", `[Permissions] ${command} failed:`, `command ${command} not found`);
    expect(view.onRefresh).not.toHaveBeenCalled();
  });

  it("offers no settings program for the display: none can change it", async () => {
    installFakeBridge().respond("has_microphone_settings_program", () => true);
    tab({ permissions: status(false, true) });
    await settle();
    expect(screen.queryByRole("button", { name: /settings/i })).toBeNull();
  });

  it("opens the sound settings only where a program for them is installed, and says so where none is", async () => {
    const fake = installFakeBridge().respond("has_microphone_settings_program", () => true);
    const view = tab({ permissions: status(true, false) });
    await settle();
    fireEvent.click(button("Open sound settings manually"));
    await settle();
    expect(fake.callsTo("open_microphone_settings")).toHaveLength(1);
    expect(view.onRefresh).not.toHaveBeenCalled();
    view.unmount();

    installFakeBridge().respond("has_microphone_settings_program", () => false);
    tab({ permissions: status(true, false) });
    await settle();
    expect(screen.queryByRole("button", { name: "Open sound settings manually" })).toBeNull();
    expect(document.querySelector(".perm-actions__note")?.textContent).toMatch(/^No sound-settings program is installed/);
  });

  it.each<[string, string[], ReturnType<typeof rows>[number]]>([
    ["only monitors", [], { name: "Microphone", dot: err, status: "No microphone found - the sound server has no input device, only the monitors of its outputs.", guide: true }],
    ["a microphone", ["USB Mic"], { name: "Microphone", dot: ok, status: "Granted - voice input is enabled.", guide: false }],
  ])("a sound server with %s", async (_, devices, row) => {
    installFakeBridge().respond("list_input_devices_cmd", () => devices);
    tab({ permissions: status(true, true) });
    await settle();
    expect(rows()[1]).toEqual(row);
  });

  it.each([
    [false, "↻  Refresh status", false],
    [true, "Checking…", true],
  ])("the re-check button while checking is %s reads %j", (checking, label, disabled) => {
    const view = tab({ permissions: status(true, true), checking });
    const refresh = document.querySelector<HTMLButtonElement>(".perm-refresh")!;
    expect([refresh.textContent, refresh.disabled]).toEqual([label, disabled]);
    fireEvent.click(refresh);
    expect(view.onRefresh).toHaveBeenCalledTimes(disabled ? 0 : 1);
  });

  it.each<[string, (PermissionStatus | null)[], boolean]>([
    ["granted while the tab is open", [status(false, true), status(false, true), status(true, true)], true],
    ["granted from the first snapshot on", [status(true, true), status(true, true)], false],
    ["null first, then missing, then granted", [null, status(false, false), null, status(true, false)], true],
    ["still missing", [status(false, true), status(false, false)], false],
    ["lost again after the grant", [status(false, true), status(true, true), status(false, true)], true],
  ])("toast with Accessibility %s: %s", (_, snapshots, shown) => {
    const view = tab({ permissions: snapshots[0] });
    for (const permissions of snapshots.slice(1)) view.rerender({ permissions });
    expect(toast()).toBe(shown ? GRANTED_TOAST : null);
  });

  it("a new tab starts without the toast", () => {
    const view = tab({ permissions: status(false, true) });
    view.rerender({ permissions: status(true, true) });
    expect(toast()).not.toBeNull();
    view.unmount();
    tab({ permissions: status(true, true) });
    expect(toast()).toBeNull();
  });
});

describe("Permissions tab in the main window", () => {
  it("follows the main window's periodic check: the row turns green and the toast shows", async () => {
    vi.useFakeTimers();
    let current = status(false, true);
    const fake = installFakeBridge()
      .respond("has_completed_onboarding", () => true)
      .respond("get_settings", () => settingsWith())
      .respond("load_model", () => null)
      .respond("list_models", () => [])
      .respond("check_permissions", () => current);
    renderWithSettings(<App theme="dark" onThemeChange={() => {}} />);
    await settle();
    fake.deliver("app:open_settings", { tab: "permissions" });
    await settle();
    expect(rows()[0].dot).toBe(err);
    expect(screen.getByRole("button", { name: /^Permissions/ }).querySelector(".settings-tab__dot")).not.toBeNull();

    current = status(true, true);
    await act(async () => void vi.advanceTimersByTime(2000));
    await settle();
    expect(rows()[0]).toEqual({ name: KEYBOARD, dot: ok, status: "Granted - the global hotkey is active.", guide: false });
    expect(toast()).toBe(GRANTED_TOAST);
    expect(screen.getByRole("button", { name: /^Permissions/ }).querySelector(".settings-tab__dot")).toBeNull();

    // Both granted: the checks stop, so the button stays as it is.
    const checks = fake.callsTo("check_permissions").length;
    await act(async () => void vi.advanceTimersByTime(10_000));
    expect(fake.callsTo("check_permissions")).toHaveLength(checks);
    expect(document.querySelector(".perm-refresh")?.textContent).toBe("↻  Refresh status");
  });
});
