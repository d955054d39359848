import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { openTab } from "../testing/settingsPage";
import { holdChanges } from "../testing/settingsFile";
import { settle } from "../testing/settle";
import type { AppSettings } from "../types";
import { expectLogged } from "../testing/console";

const HOUR = 3_600_000;
const button = (name: string) => screen.getByRole<HTMLButtonElement>("button", { name });
const status = () => document.querySelector(".overlay-settings__status")?.textContent;
const visibilityButtons = () =>
  ["Show overlay", "Hide overlay", "Hide for 1 hour"].map((name) => ({
    name,
    active: button(name).classList.contains("overlay-settings__action--active"),
    disabled: button(name).disabled,
  }));
const activeSwatches = () =>
  [...document.querySelectorAll(".overlay-settings__swatch--active")].map((swatch) => swatch.getAttribute("aria-label"));
const previews = () =>
  [...document.querySelectorAll<HTMLElement>(".overlay-settings__preview-pill")].map((pill) => [
    pill.style.getPropertyValue("--overlay-bg"),
    pill.style.getPropertyValue("--overlay-wave"),
  ]);

describe("Overlay tab: visibility", () => {
  it.each<[string, Partial<AppSettings>, string, string]>([
    ["shown", { overlay_hidden: false, overlay_hidden_until: Date.now() + HOUR }, "Status: Visible", "Show overlay"],
    ["hidden", { overlay_hidden: true }, "Status: Hidden until you show it", "Hide overlay"],
    ["hidden, the hour over", { overlay_hidden: true, overlay_hidden_until: Date.now() - 1 }, "Status: Hidden until you show it", "Hide overlay"],
    ["hidden for a time", { overlay_hidden: true, overlay_hidden_until: Date.now() + HOUR }, "Status: Hidden until ", "Hide for 1 hour"],
  ])("%s: %j, %s is marked and disabled", async (_, stored, text, current) => {
    await openTab("overlay", stored);
    expect(status()).toContain(text);
    expect(visibilityButtons()).toEqual(
      ["Show overlay", "Hide overlay", "Hide for 1 hour"].map((name) => ({
        name,
        active: name === current,
        disabled: name === current,
      })),
    );
  });

  it.each<[string, string, Record<string, unknown>, Partial<AppSettings>]>([
    ["Hide for 1 hour", "hide_overlay_for", { hours: 1 }, { overlay_hidden: true, overlay_hidden_until: Date.now() + HOUR }],
    ["Hide overlay", "hide_overlay", {}, { overlay_hidden: true }],
    ["Reset overlay position", "reset_overlay_position", {}, { overlay_position: { x: 0, y: 0 } }],
  ])("%s runs its command, then shows what the core stored, saving nothing back", async (label, command, args, after) => {
    const { fake, store } = await openTab("overlay", { overlay_position: { x: 10, y: 10 } });
    fireEvent.click(button(label));
    await settle();
    // One action at a time: every action button waits for this one.
    for (const name of ["Hide overlay", "Hide for 1 hour", "Reset overlay position"]) expect(button(name).disabled).toBe(true);

    store.settings = { ...store.settings, ...after };
    fake.pending(command)!.resolve(null);
    await settle();
    expect(fake.callsTo(command).map((c) => c.args)).toEqual([args]);
    expect(store.saves).toEqual([]);
    expect(fake.calls.at(-1)?.command).toBe("get_settings");
    expect(button("Reset overlay position").disabled).toBe(false);
  });

  it("an action taken while colour changes are on their way runs after them and reverts none", async () => {
    const { fake, store } = await openTab("overlay");
    const answers = holdChanges(fake, store);
    fake.respond("hide_overlay", () => {
      store.settings = { ...store.settings, overlay_hidden: true };
      return null;
    });
    fireEvent.click(button("Forest"));
    fireEvent.click(button("Pink"));
    fireEvent.click(button("Hide overlay"));
    await settle();
    expect(fake.callsTo("hide_overlay")).toHaveLength(0);
    expect(activeSwatches()).toEqual(["Forest", "Pink"]);

    while (answers.length > 0) {
      answers.shift()!();
      await settle();
    }
    expect(fake.callsTo("hide_overlay")).toHaveLength(1);
    expect(store.settings).toMatchObject({ overlay_color: "#14532d", overlay_accent_color: "#f472b6", overlay_hidden: true });
    expect(status()).toBe("Status: Hidden until you show it");
    expect(activeSwatches()).toEqual(["Forest", "Pink"]);
    expect(fake.callsTo("save_settings")).toHaveLength(0);
  });

  it("a failed action is logged, saves nothing and frees the buttons", async () => {
    const { fake, store } = await openTab("overlay");
    fake.respond("hide_overlay", () => {
      throw "command hide_overlay not found";
    });
    fireEvent.click(button("Hide overlay"));
    await settle();
    expectLogged("error", "[OverlaySection]", "command hide_overlay not found");
    expect(store.saves).toHaveLength(0);
    expect(status()).toBe("Status: Visible");
    expect(button("Hide overlay").disabled).toBe(false);
  });

  it("Reset overlay position of a hidden overlay leaves the status hidden", async () => {
    const { fake } = await openTab("overlay", { overlay_hidden: true });
    fake.respond("reset_overlay_position", () => null);
    fireEvent.click(button("Reset overlay position"));
    await settle();
    expect(status()).toBe("Status: Hidden until you show it");
  });
});

describe("Overlay tab: colours", () => {
  it("previews both looks in the stored colours, the recording one with its bars", async () => {
    await openTab("overlay", { overlay_color: "#312E81", overlay_accent_color: " #fbbf24 " });
    expect(previews()).toEqual([
      ["#312e81", "#fbbf24"],
      ["#312e81", "#fbbf24"],
    ]);
    expect(document.querySelectorAll(".overlay-settings__preview-pill .wave-bar")).toHaveLength(4);
    expect(screen.getByText("Quillorbant").className).toBe("overlay-brand");
    expect(activeSwatches()).toEqual(["Indigo", "Amber"]);
    expect(screen.getByLabelText<HTMLInputElement>("Pill colour picker").value).toBe("#312e81");
  });

  it.each<[string, () => void, Partial<AppSettings>]>([
    ["a pill swatch", () => fireEvent.click(button("Wine")), { overlay_color: "#4c0519" }],
    ["an accent swatch", () => fireEvent.click(button("Cyan")), { overlay_accent_color: "#22d3ee" }],
    ["the current colour again", () => fireEvent.click(button("Charcoal")), {}],
    [
      "a picked colour",
      () => fireEvent.input(screen.getByLabelText("Audio indicator colour picker"), { target: { value: "#ABCDEF" } }),
      { overlay_accent_color: "#abcdef" },
    ],
  ])("choosing %s saves once", async (_, choose, written) => {
    const { store } = await openTab("overlay");
    const before = store.settings;
    choose();
    await settle();
    expect(store.saves).toEqual([{ ...before, ...written }]);
  });

  it("a stored colour that is no #rrggbb value shows the default everywhere until one is chosen", async () => {
    const { store } = await openTab("overlay", { overlay_color: "#fff", overlay_accent_color: "white" });
    expect(activeSwatches()).toEqual(["Charcoal", "White"]);
    expect(previews()[0]).toEqual(["#141414", "#ffffff"]);
    expect(screen.getByLabelText<HTMLInputElement>("Audio indicator colour picker").value).toBe("#ffffff");
    expect(button("Reset colours to default").disabled).toBe(true);
    expect(store.saves).toHaveLength(0);
  });

  it("Reset colours to default writes both colours in one save", async () => {
    const { store } = await openTab("overlay", { overlay_color: "#14532d", overlay_accent_color: "#f472b6" });
    fireEvent.click(button("Reset colours to default"));
    await settle();
    expect(store.saves.map((s) => [s.overlay_color, s.overlay_accent_color])).toEqual([["#141414", "#ffffff"]]);
    expect(button("Reset colours to default").disabled).toBe(true);
  });

  it("Change colour opens the colour input", async () => {
    await openTab("overlay");
    const input = screen.getByLabelText<HTMLInputElement>("Pill colour picker");
    let clicked = 0;
    input.addEventListener("click", () => clicked++);
    fireEvent.click(screen.getAllByRole("button", { name: "Change colour" })[0]);
    expect(clicked).toBe(1);
    expect(input.tabIndex).toBe(-1);
  });
});
