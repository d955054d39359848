import { screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { Onboarding } from "./onboarding/Onboarding";
import { Permissions } from "./settings/Permissions";
import { installFakeBridge } from "./testing/fakeBridge";
import { renderSettings, renderWithSettings, settingsCore } from "./testing/settingsPage";
import { settle } from "./testing/settle";
import { expectLogged } from "./testing/console";
import type { PermissionStatus } from "./types";

const notice = () => document.querySelector(".wayland-notice");
const granted: PermissionStatus = {
  accessibility: true,
  microphone: true,
  microphone_status: "authorized",
  binary_path: "/usr/bin/quillorbant",
};
const permissionsTab = () => <Permissions permissions={granted} checking={false} onRefresh={vi.fn()} />;
const keyboardRow = () => document.querySelector(".perm-row .perm-row__desc")?.textContent;

describe("WaylandNotice", () => {
  it.each([
    ["onboarding", () => <Onboarding onComplete={vi.fn()} />],
    ["the permissions tab", permissionsTab],
  ])("names a Wayland session and what works in it on %s", async (_, view) => {
    const fake = installFakeBridge().respond("get_display_session", () => ({ wayland: true }));
    renderWithSettings(view());
    await settle();
    expect(fake.callsTo("get_display_session")).toHaveLength(1);
    expect(screen.getByRole("note")).toBe(notice());
    expect(notice()?.textContent).toBe(
      "Wayland session: X11 applications only" +
        "Quillorbant runs here through XWayland. The Ctrl + Alt hotkey and the paste work while an X11 application " +
        "has the focus (such as xterm, or a program started with GDK_BACKEND=x11); native Wayland applications see " +
        "neither. For the full feature, sign in to an X11 session (on the login screen, for example “GNOME on Xorg”).",
    );
  });

  // Every text that speaks of the hotkey's reach says what is true in the session.
  it.each([
    [
      true,
      "Available for X11 applications only - native Wayland applications see neither the hotkey nor the paste.",
      "In this Wayland session the hotkey and the paste work only while an X11 application has the focus; native " +
        "Wayland applications see neither (see Permissions).",
    ],
    [
      false,
      "Granted - the global hotkey is active.",
      "The hotkey works in every application of this X11 session. It needs a display that lets Quillorbant observe " +
        "the keyboard and send keystrokes (see Permissions).",
    ],
  ])("wayland %s: the keyboard row and the General tab say what works", async (wayland, row, general) => {
    installFakeBridge().respond("get_display_session", () => ({ wayland }));
    const tab = renderWithSettings(permissionsTab());
    await settle();
    expect(keyboardRow()).toBe(row);
    expect(notice() !== null).toBe(wayland);
    tab.unmount();

    const { fake } = settingsCore();
    fake.respond("get_display_session", () => ({ wayland }));
    renderSettings();
    await settle();
    expect(document.querySelector(".settings-hotkey-row + .settings-section__note")?.textContent).toBe(general);
  });

  it("says nothing while the core does not answer", async () => {
    installFakeBridge().respond("get_display_session", () => Promise.reject("command get_display_session failed"));
    renderWithSettings(permissionsTab());
    await settle();
    expect(notice()).toBeNull();
    expectLogged("error", "[WaylandNotice] get_display_session failed:", "command get_display_session failed");
  });
});
