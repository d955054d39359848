import { render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { Onboarding } from "./onboarding/Onboarding";
import { Permissions } from "./settings/Permissions";
import { installFakeBridge } from "./testing/fakeBridge";
import { renderWithSettings } from "./testing/settingsPage";
import { settle } from "./testing/settle";
import { WaylandNotice } from "./WaylandNotice";
import { expectLogged } from "./testing/console";

const notice = () => document.querySelector(".wayland-notice");

describe("WaylandNotice", () => {
  it.each([
    ["onboarding", () => <Onboarding onComplete={vi.fn()} />],
    ["the permissions tab", () => <Permissions permissions={null} checking={false} onRefresh={vi.fn()} />],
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

  it("says nothing on X11, nor while the core does not answer", async () => {
    installFakeBridge().respond("get_display_session", () => ({ wayland: false }));
    const x11 = render(<WaylandNotice />);
    await settle();
    expect(notice()).toBeNull();
    x11.unmount();

    installFakeBridge().respond("get_display_session", () => Promise.reject("command get_display_session failed"));
    render(<WaylandNotice />);
    await settle();
    expect(notice()).toBeNull();
    expectLogged("error", "[WaylandNotice] get_display_session failed:", "command get_display_session failed");
  });
});
