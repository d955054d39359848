import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../testing/fakeBridge";
import { settingsWith } from "../testing/settings";
import { renderWithSettings } from "../testing/settingsPage";
import { settle } from "../testing/settle";
import type { PermissionStatus } from "../types";
import { App } from "./App";
import { expectLogged } from "../testing/console";

// The pages are views of their own; the shell's job is which one it mounts and what it hands them.
vi.mock("../settings/Settings", () => ({
  Settings: (props: { initialTab: string; tabRequest: number; permissions: unknown }) => (
    <div data-testid="settings" data-tab={props.initialTab} data-request={props.tabRequest} />
  ),
}));
vi.mock("../history/Dashboard", () => ({
  Dashboard: (props: { accessibilityOk: boolean; microphoneOk: boolean; onOpenPermissions: () => void }) => (
    <button data-testid="dashboard" data-ok={`${props.accessibilityOk} ${props.microphoneOk}`} onClick={props.onOpenPermissions} />
  ),
}));

const granted: PermissionStatus = { accessibility: true, microphone: true, microphone_status: "authorized", binary_path: "/usr/bin/quillorbant" };

function shell({ onboarded = true as boolean | (() => never), permissions = granted } = {}) {
  const fake = installFakeBridge()
    .respond("has_completed_onboarding", typeof onboarded === "function" ? onboarded : () => onboarded)
    .respond("get_settings", () => settingsWith({ active_model: "small.en" }))
    .respond("load_model", () => null)
    .respond("list_models", () => [])
    .respond("check_permissions", () => permissions);
  renderWithSettings(<App theme="dark" onThemeChange={() => {}} />);
  return fake;
}

const settingsTab = () => screen.getByTestId("settings").dataset;
const navButton = (name: string) => screen.getByRole("button", { name });

async function deliver(fake: FakeBridge, event: string, payload: unknown = null) {
  fake.deliver(event, payload);
  await settle();
}

describe("App start-up", () => {
  it("opens the History page of a completed onboarding, loads the active model and takes the focus", async () => {
    const fake = shell();
    expect(screen.getByText("Loading…").className).toBe("app-loading");
    await settle();

    expect(screen.getByTestId("dashboard")).toBeTruthy();
    expect(navButton("History").className).toBe("main-nav__tab main-nav__tab--active");
    expect(fake.callsTo("load_model").map((c) => c.args)).toEqual([{ modelId: "small.en" }]);
    expect(fake.window.state.focused).toBe(true);
  });

  it.each([
    { what: "a first run", setUp: (fake: FakeBridge) => fake },
    {
      what: "a failing onboarding check",
      setUp: (fake: FakeBridge) => fake.respond("has_completed_onboarding", () => { throw "IO error: denied"; }),
    },
  ])("shows the onboarding for $what, logging nothing", async ({ setUp }) => {
    const fake = installFakeBridge().respond("has_completed_onboarding", () => false).respond("list_models", () => []);
    setUp(fake);
    renderWithSettings(<App theme="dark" onThemeChange={() => {}} />);
    await settle();

    expect(screen.getByText("What will you use this for?")).toBeTruthy();
    expect(screen.getByRole("group", { name: "Color theme" }).className).toBe("theme-toggle theme-toggle--floating");
    expect(console.error).not.toHaveBeenCalled();
    expect(fake.callsTo("check_permissions")).toHaveLength(0);
  });

  it("opens the app over unreadable settings, loading the default model, rather than the onboarding again", async () => {
    const fake = shell();
    fake.respond("get_settings", () => {
      throw "JSON error: expected value at line 1 column 1";
    });
    await settle();
    expect(screen.getByTestId("dashboard")).toBeTruthy();
    expect(fake.callsTo("load_model").map((c) => c.args)).toEqual([{ modelId: "base.en" }]);
    expectLogged("error", "[settings] get_settings failed:", "JSON error: expected value at line 1 column 1");
  });

  it("stays on its page when the background model load fails, with a warning", async () => {
    const fake = shell();
    fake.respond("load_model", () => {
      throw "Model not found: small.en";
    });
    await settle();
    expect(screen.getByTestId("dashboard")).toBeTruthy();
    expectLogged("warn", "[App] Background model load failed:", "Model not found: small.en");
  });

  it("logs the error alone when the window cannot take the focus", async () => {
    const fake = installFakeBridge();
    fake.window.failures.set("focus", "window is gone");
    fake.respond("has_completed_onboarding", () => true).respond("get_settings", () => settingsWith());
    fake.respond("load_model", () => null).respond("check_permissions", () => granted);
    renderWithSettings(<App theme="dark" onThemeChange={() => {}} />);
    await settle();
    expectLogged("error", "window is gone");
  });
});

describe("App settings requests", () => {
  it.each([
    { phase: "loading", onboarded: () => new Promise<never>(() => {}) as never, opens: false },
    { phase: "onboarding", onboarded: false, opens: true },
  ])("permission:accessibility_required in phase $phase opens the settings: $opens", async ({ onboarded, opens }) => {
    const fake = shell({ onboarded: onboarded as never });
    await settle();
    await deliver(fake, "permission:accessibility_required");
    expect(screen.queryByTestId("settings") !== null).toBe(opens);
    if (opens) expect(settingsTab().tab).toBe("general");
  });

  it("only checks the permissions on permission:accessibility_required in phase app", async () => {
    const fake = shell();
    await settle();
    const checks = fake.callsTo("check_permissions").length;
    await deliver(fake, "permission:accessibility_required");
    expect(screen.getByTestId("dashboard")).toBeTruthy();
    expect(fake.callsTo("check_permissions")).toHaveLength(checks + 1);
  });

  it("leaves the onboarding for the requested tab on app:open_settings without completing it", async () => {
    const fake = shell({ onboarded: false });
    await settle();
    await deliver(fake, "app:open_settings", { tab: "microphone" });
    expect(settingsTab().tab).toBe("microphone");
    expect(fake.callsTo("complete_onboarding")).toHaveLength(0);
  });

  it("hands every request on as a new one, also for the same tab, and Settings reopens the last tab", async () => {
    const fake = shell();
    await settle();
    await deliver(fake, "app:open_settings", { tab: "overlay" });
    const first = settingsTab().request;
    await deliver(fake, "app:open_settings", { tab: "overlay" });
    expect(settingsTab().tab).toBe("overlay");
    expect(settingsTab().request).not.toBe(first);

    fireEvent.click(navButton("Usage"));
    expect(screen.queryByTestId("settings")).toBeNull();
    fireEvent.click(navButton("Settings"));
    expect(settingsTab().tab).toBe("overlay");

    fireEvent.click(navButton("History"));
    fireEvent.click(screen.getByTestId("dashboard"));
    expect(settingsTab().tab).toBe("permissions");
    expect(navButton("Settings").className).toBe("main-nav__tab main-nav__tab--active");
  });
});

describe("App navigation warning", () => {
  it.each([
    { permissions: granted, warned: false, ok: "true true" },
    { permissions: { ...granted, accessibility: false }, warned: true, ok: "false true" },
    { permissions: { ...granted, microphone: false, microphone_status: "restricted" as const }, warned: true, ok: "true false" },
  ])("accessibility $permissions.accessibility, microphone $permissions.microphone: warned $warned", async ({ permissions, warned, ok }) => {
    shell({ permissions });
    await settle();
    const settings = navButton("Settings");
    expect(settings.classList.contains("main-nav__tab--warn")).toBe(warned);
    expect(settings.querySelector(".nav-warn-dot") !== null).toBe(warned);
    expect(screen.getByTestId("dashboard").dataset.ok).toBe(ok);
  });

  it("shows no warning before the first successful check", async () => {
    const fake = shell();
    fake.respond("check_permissions", () => {
      throw "no answer";
    });
    await settle();
    expect(navButton("Settings").className).toBe("main-nav__tab");
    expectLogged("error", "[usePermissions] check_permissions failed:", "no answer");
  });
});
