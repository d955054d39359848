import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { ThemedApp } from "../Root";
import { installFakeBridge } from "../testing/fakeBridge";
import { settingsWith } from "../testing/settings";
import { settle } from "../testing/settle";
import { expectLogged } from "../testing/console";

const htmlTheme = () => document.documentElement.getAttribute("data-theme");
const pressed = () => screen.getAllByRole("button", { pressed: true }).map((b) => b.textContent);

// The shell stays in its loading phase: the start-up's own read is left unanswered.
function themedApp(getSettings: () => unknown) {
  const fake = installFakeBridge().respond("get_settings", getSettings);
  render(<ThemedApp />);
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

  it("falls back to dark when the settings cannot be read, logging nothing", async () => {
    themedApp(() => {
      throw "Settings error: unreadable";
    });
    await settle();
    expect(htmlTheme()).toBe("dark");
    expect(console.error).not.toHaveBeenCalled();
  });

  it("stores a choice in the settings read at that moment, also when it is already the current theme", async () => {
    let stored = settingsWith({ overlay_color: "#102030", theme: "dark" });
    const fake = themedApp(() => stored);
    fake.respond("save_settings", ({ settings }) => void (stored = settings as typeof stored));
    await settle();

    fireEvent.click(screen.getByRole("button", { name: "Light" }));
    expect(htmlTheme()).toBe("light");
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Light" }));
    await settle();

    expect(stored).toEqual(settingsWith({ overlay_color: "#102030", theme: "light" }));
    expect(fake.callsTo("save_settings")).toHaveLength(2);
  });

  it("keeps a choice made before the initial read answers", async () => {
    const fake = installFakeBridge();
    render(<ThemedApp />);
    await settle();
    const initialRead = fake.pending("get_settings")!;

    fireEvent.click(screen.getByRole("button", { name: "Light" }));
    initialRead.resolve(settingsWith({ theme: "dark" }));
    await settle();

    expect(htmlTheme()).toBe("light");
    expect(pressed()).toEqual(["Light"]);
  });

  it.each([
    { what: "read", failing: "get_settings" },
    { what: "save", failing: "save_settings" },
  ])("keeps the chosen theme on screen when the $what of a change fails", async ({ failing }) => {
    let reads = 0;
    const fake = themedApp(() => {
      if (failing === "get_settings" && ++reads > 1) throw "Settings error: gone";
      return settingsWith();
    });
    fake.respond("save_settings", () => {
      throw "IO error: disk full";
    });
    await settle();

    fireEvent.click(screen.getByRole("button", { name: "Light" }));
    await settle();

    expect(htmlTheme()).toBe("light");
    const text = failing === "get_settings" ? "Settings error: gone" : "IO error: disk full";
    expectLogged("error", "[theme] save failed:", text);
  });
});
