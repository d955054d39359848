import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { ThemedApp } from "./MainRoot";
import { installFakeBridge } from "../testing/fakeBridge";
import { settingsWith } from "../testing/settings";
import { fakeSettingsFile } from "../testing/settingsFile";
import { renderWithSettings } from "../testing/settingsPage";
import { settle } from "../testing/settle";
import { expectLogged } from "../testing/console";

const htmlTheme = () => document.documentElement.getAttribute("data-theme");
const pressed = () => screen.getAllByRole("button", { pressed: true }).map((b) => b.textContent);

// The shell stays in its loading phase: the start-up's own read is left unanswered.
function themedApp(getSettings: () => unknown) {
  const fake = installFakeBridge().respond("get_settings", getSettings);
  renderWithSettings(<ThemedApp />);
  return fake;
}

describe("useAppTheme", () => {
  it.each([
    { stored: "light", shown: "light" },
    { stored: "dark", shown: "dark" },
    { stored: "Light", shown: "dark" },
    { stored: "", shown: "dark" },
    { stored: "sepia", shown: "dark" },
  ])("a stored theme of '$stored' shows $shown", async ({ stored, shown }) => {
    themedApp(() => settingsWith({ theme: stored }));
    await settle();
    expect(htmlTheme()).toBe(shown);
    expect(pressed()).toEqual([shown === "light" ? "Light" : "Dark"]);
  });

  it("falls back to dark when the settings cannot be read", async () => {
    themedApp(() => {
      throw "Settings error: unreadable";
    });
    await settle();
    expect(htmlTheme()).toBe("dark");
    expectLogged("error", "[settings] get_settings failed:", "Settings error: unreadable");
  });

  it("stores a choice as a change of the theme alone, also when it is already the current theme", async () => {
    const fake = installFakeBridge();
    const core = fakeSettingsFile(fake, settingsWith({ overlay_color: "#102030", theme: "dark" }));
    renderWithSettings(<ThemedApp />);
    await settle();

    fireEvent.click(screen.getByRole("button", { name: "Light" }));
    expect(htmlTheme()).toBe("light");
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Light" }));
    await settle();

    expect(core.settings).toEqual(settingsWith({ overlay_color: "#102030", theme: "light" }));
    expect(fake.callsTo("update_settings").map((c) => c.args)).toEqual([
      { changes: { theme: "light" } },
      { changes: { theme: "light" } },
    ]);
    expect(fake.callsTo("save_settings")).toHaveLength(0);
  });

  it("keeps a choice made before the initial read answers", async () => {
    const fake = installFakeBridge();
    renderWithSettings(<ThemedApp />);
    await settle();
    const initialRead = fake.pending("get_settings")!;

    fireEvent.click(screen.getByRole("button", { name: "Light" }));
    initialRead.resolve(settingsWith({ theme: "dark" }));
    await settle();

    expect(htmlTheme()).toBe("light");
    expect(pressed()).toEqual(["Light"]);
  });

  it("shows the stored theme again when a choice cannot be stored, and says why on the page and in the log", async () => {
    const fake = themedApp(() => settingsWith({ theme: "dark" }));
    const change = fake.respond("update_settings", () => {
      throw "IO error: disk full";
    });
    await settle();

    fireEvent.click(screen.getByRole("button", { name: "Light" }));
    expect(htmlTheme()).toBe("light");
    await settle();

    expect(change.callsTo("update_settings")).toHaveLength(1);
    expect(htmlTheme()).toBe("dark");
    expect(pressed()).toEqual(["Dark"]);
    expectLogged("error", "[theme] save failed:", "IO error: disk full");
    expect(screen.getByRole("alert").textContent).toBe("Theme not saved: IO error: disk full");

    fake.respond("update_settings", () => settingsWith({ theme: "light" }));
    fireEvent.click(screen.getByRole("button", { name: "Light" }));
    await settle();
    expect(htmlTheme()).toBe("light");
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
