import { fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { openTab } from "../testing/settingsPage";
import { settle } from "../testing/settle";

const activeChip = () => document.querySelector(".dictation-mode-chip--active")?.textContent;
const chip = (name: string) =>
  within(document.querySelector<HTMLElement>(".dictation-mode-grid")!).getByRole("button", { name });
const disclaimer = () => document.querySelector(".dictation-mode-disclaimer");

describe("Dictation tab", () => {
  it.each<[string | null | undefined, string, boolean]>([
    ["general", "General", false],
    ["writing", "Dictation", false],
    ["coding", "Code", false],
    ["chat", "Slack", false],
    ["  Medical ", "Medical", true],
    ["LEGAL", "Legal", true],
    ["finance", "Finance", false],
    ["", "General", false],
    ["poetry", "General", false],
    [null, "General", false],
    [undefined, "General", false],
  ])("a stored mode %j marks %s (disclaimer %s) and writes nothing", async (mode, label, warned) => {
    const { fake } = await openTab("dictation", { default_mode: mode as string });
    expect(activeChip()).toBe(label);
    expect(document.querySelector(".dictation-mode-detail__label")?.textContent).toBe(label);
    expect(disclaimer() !== null).toBe(warned);
    expect(fake.callsTo("save_settings")).toHaveLength(0);
  });

  it("shows every mode with its use as tooltip, and the detail of the shown one", async () => {
    await openTab("dictation", { default_mode: "email" });
    const chips = [...document.querySelectorAll<HTMLButtonElement>(".dictation-mode-chip")];
    expect(chips.map((chip) => [chip.textContent, chip.title])).toEqual([
      ["General", "Default, everyday dictation"],
      ["Email", "Composing emails, cover letters"],
      ["Slack", "Chat messages, quick replies"],
      ["Code", "Code comments, docs, terminal"],
      ["Dictation", "Long-form writing, essays"],
      ["Medical", "Medical notes, patient records"],
      ["Legal", "Contracts, legal documents"],
      ["Finance", "Financial notes, invoices"],
    ]);
    expect(document.querySelector(".dictation-mode-detail__goal")?.textContent).toBe("Formal, professional");
    expect(document.querySelector(".dictation-mode-detail__best-for")?.textContent).toBe(
      "Composing emails, cover letters",
    );
  });

  it("a stored alias stays until a chip is chosen; the chip already shown saves again", async () => {
    const { store } = await openTab("dictation", { default_mode: "writing" });
    fireEvent.click(chip("Dictation"));
    await settle();
    fireEvent.click(chip("Dictation"));
    await settle();
    expect(store.saves.map((s) => s.default_mode)).toEqual(["dictation", "dictation"]);
    expect(screen.getByText("Saved")).toBeTruthy();
  });
});
