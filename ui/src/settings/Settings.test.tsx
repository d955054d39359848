import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { App } from "../main/App";
import { ThemedApp } from "../main/MainRoot";
import { installFakeBridge } from "../testing/fakeBridge";
import { settingsWith } from "../testing/settings";
import { renderSettings, renderWithSettings, settingsCore } from "../testing/settingsPage";
import { fakeSettingsFile, holdChanges } from "../testing/settingsFile";
import { settle } from "../testing/settle";
import type { AppSettings, PermissionStatus } from "../types";
import { expectLogged } from "../testing/console";

const page = renderSettings;
const core = settingsCore;

const button = (name: string) => screen.getByRole("button", { name });
const activeTab = () => document.querySelector(".settings-tab--active")?.textContent;
const sectionTitle = () => document.querySelector(".settings-section__title")?.textContent;
const chip = (name: string) =>
  [...document.querySelectorAll(".dictation-mode-chip")].find((b) => b.textContent === name)!;
const savedBadge = () => document.querySelector(".settings-status.settings-status--floating");

describe("Settings page: reading", () => {
  it("shows the defaults with a plain notice while the stored settings cannot be read; a pick replaces them", async () => {
    const fake = installFakeBridge().respond("get_settings", () => {
      throw "JSON error: expected value at line 1 column 1";
    });
    page({ initialTab: "dictation" });
    await settle();
    expect(screen.getByRole("status").textContent).toBe(
      "The stored settings could not be read, so the defaults are shown. Your next change replaces them.",
    );
    expect(document.querySelector(".dictation-mode-chip--active")?.textContent).toBe("General");
    expectLogged("error", "[settings] get_settings failed:", "JSON error: expected value at line 1 column 1");

    // The core sets the damaged file aside and writes the defaults with the change.
    fake.respond("update_settings", ({ changes }) => settingsWith(changes as Partial<AppSettings>));
    fireEvent.click(button("Email"));
    await settle();
    expect(fake.callsTo("update_settings").map((c) => c.args)).toEqual([{ changes: { default_mode: "email" } }]);
    expect(screen.queryByRole("status")).toBeNull();
    expect(document.querySelector(".dictation-mode-chip--active")?.textContent).toBe("Email");
  });

  it.each([
    ["general", 1],
    ["overlay", 2],
  ])("opening on the %s tab reads the settings %i time(s) beyond the window's own first read", async (initialTab, reads) => {
    const { fake } = core();
    page({ initialTab });
    await settle();
    expect(fake.callsTo("get_settings")).toHaveLength(1 + reads);
  });

  it("a pick after a stale read-back is shown and saved, and so is a pick of what the stale read said", async () => {
    const { fake, store } = core({ default_mode: "general" });
    page({ initialTab: "dictation" });
    await settle();
    // A read that goes out before the pick and answers after it, with what the file held before the pick.
    let answerStale = () => {};
    fake.respond("get_settings", () => new Promise((resolve) => (answerStale = () => resolve(settingsWith()))));
    fake.deliver("overlay:settings_changed");
    await settle();
    fake.respond("get_settings", () => store.settings);

    fireEvent.click(button("Email"));
    await settle();
    answerStale();
    await settle();
    expect(document.querySelector(".dictation-mode-chip--active")?.textContent).toBe("Email");

    fireEvent.click(chip("General"));
    await settle();
    expect(fake.callsTo("update_settings").map((c) => c.args)).toEqual([
      { changes: { default_mode: "email" } },
      { changes: { default_mode: "general" } },
    ]);
    expect(store.settings.default_mode).toBe("general");
  });
});

describe("Settings page: tabs", () => {
  it.each([
    ["general", "General", "Global Hotkey"],
    ["dictation", "Dictation", "Dictation type"],
    ["overlay", "Overlay", "Overlay"],
    ["microphone", "Microphone", "Microphone"],
    ["models", "Models", "Speech Models"],
    ["permissions", "Permissions", "Permissions"],
    ["no-such-tab", "General", "Global Hotkey"],
    ["", "General", "Global Hotkey"],
  ])("a request for %j shows the %s tab", async (initialTab, label, title) => {
    core();
    page({ initialTab });
    await settle();
    expect(activeTab()).toBe(label);
    expect(sectionTitle()).toBe(title);
    expect(document.querySelectorAll(".settings-section")).toHaveLength(1);
  });

  it("a repeated request for the same tab switches back to it after the user chose another", async () => {
    core();
    const view = page({ initialTab: "overlay", tabRequest: 1 });
    await settle();
    fireEvent.click(button("Models"));
    expect(activeTab()).toBe("Models");
    view.rerender({ initialTab: "overlay", tabRequest: 2 });
    await settle();
    expect(activeTab()).toBe("Overlay");
  });

  const status = (accessibility: boolean, microphone: boolean): PermissionStatus => ({
    accessibility,
    microphone,
    microphone_status: microphone ? "authorized" : "restricted",
    binary_path: "/usr/bin/quillorbant",
  });

  it.each([
    ["no check yet", null, false],
    ["both granted", status(true, true), false],
    ["microphone missing", status(true, false), true],
    ["accessibility missing", status(false, true), true],
    ["both missing", status(false, false), true],
  ])("Permissions warning dot with %s: %s", async (_, permissions, dot) => {
    core();
    page({ permissions });
    await settle();
    expect(button("Permissions").querySelector(".settings-tab__dot") !== null).toBe(dot);
  });

  it("the General tab shows the fixed hotkey and its note", async () => {
    core();
    page();
    await settle();
    const row = document.querySelector(".settings-hotkey-row")!;
    expect(row.querySelector("kbd.hotkey-badge.hotkey-badge--lg")?.textContent).toBe("Ctrl + Alt");
    expect(row.querySelector(".settings-label--muted")?.textContent).toBe(
      "Hold to record · Release to transcribe & paste",
    );
  });
});

describe("Settings page in the main window", () => {
  async function mainWindow() {
    const { fake } = core();
    fake
      .respond("has_completed_onboarding", () => true)
      .respond("load_model", () => null)
      .respond("list_models", () => [])
      .respond("check_permissions", () => ({
        accessibility: true,
        microphone: true,
        microphone_status: "authorized",
        binary_path: "/usr/bin/quillorbant",
      }));
    renderWithSettings(<App theme="dark" onThemeChange={() => {}} />);
    await settle();
    return fake;
  }

  it.each([
    ["general", "General"],
    ["dictation", "Dictation"],
    ["overlay", "Overlay"],
    ["microphone", "Microphone"],
    ["models", "Models"],
    ["permissions", "Permissions"],
    ["Overlay", "General"],
    ["no-such-tab", "General"],
  ])('"app:open_settings" for %j, from the History page and from another tab, shows %s', async (requested, label) => {
    const fake = await mainWindow();
    fake.deliver("app:open_settings", { tab: requested });
    await settle();
    expect(activeTab()).toBe(label);

    fireEvent.click(button(label === "Models" ? "General" : "Models"));
    fake.deliver("app:open_settings", { tab: requested });
    await settle();
    expect(activeTab()).toBe(label);
  });
});

describe("Settings page: saving", () => {
  it("shows Saved after each save; an earlier save's timer also clears a later one's notice", async () => {
    vi.useFakeTimers();
    const { store } = core();
    page({ initialTab: "dictation" });
    await settle();

    fireEvent.click(button("Email"));
    await settle();
    expect(savedBadge()?.textContent).toBe("Saved");
    await act(async () => void vi.advanceTimersByTime(1000));
    fireEvent.click(button("Code"));
    await settle();
    expect(savedBadge()?.textContent).toBe("Saved");
    await act(async () => void vi.advanceTimersByTime(500));
    expect(savedBadge()).toBeNull();
    expect(store.saves.map((s) => s.default_mode)).toEqual(["email", "code"]);
  });

  it("a failed save is shown, no Saved appears, and the page shows what is stored again", async () => {
    const { fake } = core({ default_mode: "general" });
    page({ initialTab: "dictation" });
    await settle();
    fake.respond("update_settings", () => {
      throw "IO error: No space left on device";
    });

    fireEvent.click(button("Legal"));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(
      "Settings not saved: IO error: No space left on device",
    );
    expect(savedBadge()).toBeNull();
    expect(document.querySelector(".dictation-mode-chip--active")?.textContent).toBe("General");
    expectLogged("error", 
      "[Settings] update_settings failed:",
      "IO error: No space left on device",
    );

    fakeSettingsFile(fake, settingsWith());
    fireEvent.click(button("Finance"));
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(savedBadge()?.textContent).toBe("Saved");
  });

  it("the copy changes before anything is written", async () => {
    const { fake } = core();
    fake.respond("update_settings", () => new Promise(() => {}));
    page({ initialTab: "dictation" });
    await settle();
    fireEvent.click(button("Slack"));
    expect(document.querySelector(".dictation-mode-chip--active")?.textContent).toBe("Slack");
  });

  // What the core's own writers change in the file without any event: the overlay saves each drag's
  // position, the timed restore clears the hide. A save from the page keeps what they wrote.
  const meanwhile: [string, Partial<AppSettings>][] = [
    ["a drag of the overlay", { overlay_position: { x: 913, y: 47 } }],
    ["the end of a timed hide", { overlay_hidden: false, overlay_hidden_until: null }],
  ];
  const changes: [string, string, () => unknown, Partial<AppSettings>][] = [
    ["dictation", "a mode", () => fireEvent.click(button("Code")), { default_mode: "code" }],
    [
      "overlay",
      "a pill colour",
      () => fireEvent.click(screen.getByRole("button", { name: "Forest" })),
      { overlay_color: "#14532d" },
    ],
    [
      "microphone",
      "a microphone",
      () => fireEvent.change(screen.getByLabelText("Input device"), { target: { value: "USB Mic" } }),
      { microphone_device: "USB Mic" },
    ],
  ];

  const cases = meanwhile.flatMap(([what, stored]) =>
    changes.map(([initialTab, change, perform, written]) => ({ what, stored, initialTab, change, perform, written })),
  );
  it.each(cases)(
    "after $what, choosing $change on the $initialTab tab writes only that field",
    async ({ stored, initialTab, perform, written }) => {
      const { fake, store } = core({ overlay_hidden: true, overlay_hidden_until: Date.now() + 3_600_000 });
      fake.respond("list_input_devices_cmd", () => ["USB Mic"]);
      page({ initialTab });
      await settle();
      store.settings = { ...store.settings, ...stored };
      const before = store.settings;

      perform();
      await settle();
      expect(store.saves).toEqual([{ ...before, ...written }]);
    },
  );

  it("two changes made before the first save has answered are both written, one after the other", async () => {
    const { fake, store } = core();
    const answers = holdChanges(fake, store);
    page({ initialTab: "overlay" });
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Forest" }));
    fireEvent.click(screen.getByRole("button", { name: "Pink" }));
    await settle();
    expect(answers).toHaveLength(1);
    while (answers.length > 0) {
      answers.shift()!();
      await settle();
    }
    expect(store.settings).toEqual(settingsWith({ overlay_color: "#14532d", overlay_accent_color: "#f472b6" }));
  });

  it("the theme toggled while a tab's pick is on its way keeps both", async () => {
    const { fake, store } = core();
    fake
      .respond("has_completed_onboarding", () => true)
      .respond("load_model", () => null)
      .respond("check_permissions", () => ({
        accessibility: true,
        microphone: true,
        microphone_status: "authorized",
        binary_path: "/usr/bin/quillorbant",
      }));
    renderWithSettings(<ThemedApp />);
    await settle();
    fireEvent.click(button("Settings"));
    await settle();
    fireEvent.click(button("Dictation"));
    await settle();

    fireEvent.click(button("Code"));
    fireEvent.click(button("Light"));
    await settle();
    expect(store.settings).toEqual(settingsWith({ default_mode: "code", theme: "light" }));
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    expect(document.querySelector(".dictation-mode-chip--active")?.textContent).toBe("Code");
  });
});
