import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../testing/fakeBridge";
import { DictionaryPage, MESSAGE_MS } from "./DictionaryPage";

let bridge: FakeBridge;
let stored: string[];
const LIMIT_TEXT = "Settings error: Dictionary supports up to 30 words. Remove some before adding more.";

// The core's behaviour: trimmed, no doubles ignoring case, sorted ignoring case, at most 30.
const sorted = (terms: string[]) => [...terms].sort((a, b) => a.toLowerCase().localeCompare(b.toLowerCase()));

beforeEach(() => {
  stored = ["Acme", "Bob"];
  bridge = installFakeBridge();
  bridge
    .respond("get_vocabulary", () => ({ terms: stored }))
    .respond("add_vocabulary_terms", ({ terms }) => {
      const [term] = terms as string[];
      if (!stored.some((t) => t.toLowerCase() === term.toLowerCase())) {
        if (stored.length >= 30) throw LIMIT_TEXT;
        stored = sorted([...stored, term]);
      }
      return { terms: stored };
    })
    .respond("remove_vocabulary_term", ({ term }) => {
      stored = stored.filter((t) => t.toLowerCase() !== (term as string).toLowerCase());
      return { terms: stored };
    });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  removeFakeBridge();
});

const input = () => screen.getByRole("textbox", { name: "New dictionary word" }) as HTMLInputElement;
const addButton = () => screen.getByRole("button", { name: "Add" }) as HTMLButtonElement;
const words = () => [...document.querySelectorAll(".dictionary-word__label")].map((w) => w.textContent);
const message = () => document.querySelector(".dictionary-message")?.textContent ?? null;
const counter = () => document.querySelector(".dictionary-limit-note strong")!.textContent;

async function showPage() {
  const view = render(<DictionaryPage />);
  await waitFor(() => expect(bridge.callsTo("get_vocabulary")[0]?.settled).toBe(true));
  await act(async () => {});
  return view;
}

describe("the add button", () => {
  it.each([
    ["", false],
    [" \t\n\u00a0", false],
    ["acme", false],
    ["  ACME  ", false],
    ["Acme Corp", true],
    ["Zoë", true],
  ])("for the draft %j is enabled: %s", async (draft, enabled) => {
    await showPage();
    fireEvent.change(input(), { target: { value: draft } });
    expect(addButton().disabled).toBe(!enabled);
    fireEvent.submit(input().form!);
    await act(async () => {});
    expect(bridge.callsTo("add_vocabulary_terms")).toHaveLength(enabled ? 1 : 0);
  });
});

describe("the page", () => {
  it("shows the core's list with its counter, or the empty block", async () => {
    stored = [];
    await showPage();
    expect(counter()).toBe("0 / 30 words");
    expect(screen.getByText("No words yet.")).toBeTruthy();
    expect(input().placeholder).toBe("Type a word, then Add…");
    cleanup();
    stored = ["Acme", "bob", "Zed"];
    await showPage();
    expect(counter()).toBe("3 / 30 words");
    expect(words()).toEqual(["Acme", "bob", "Zed"]);
  });

  it("adds the normalised draft, clears it and confirms", async () => {
    await showPage();
    fireEvent.change(input(), { target: { value: "  New   York " } });
    fireEvent.click(addButton());
    await screen.findByText("Added “New York”");
    expect(bridge.callsTo("add_vocabulary_terms")[0].args).toEqual({ terms: ["New York"] });
    expect(words()).toEqual(["Acme", "Bob", "New York"]);
    expect(input().value).toBe("");
    expect(counter()).toBe("3 / 30 words");
  });

  it("removes the word exactly as listed and confirms", async () => {
    stored = [" Spaced  Word ", "Acme"];
    await showPage();
    // Found by its label as written: accessible names collapse blanks.
    fireEvent.click(document.querySelector('[aria-label="Remove  Spaced  Word "]')!);
    await waitFor(() => expect(message()).toBe("Removed “ Spaced  Word ”"));
    expect(bridge.callsTo("remove_vocabulary_term")[0].args).toEqual({ term: " Spaced  Word " });
    expect(words()).toEqual(["Acme"]);
  });

  it("at 30 words disables the input with its placeholder until a word goes", async () => {
    stored = Array.from({ length: 30 }, (_, i) => `word${String(i).padStart(2, "0")}`);
    await showPage();
    expect(input().disabled).toBe(true);
    expect(input().placeholder).toBe("Remove a word to add another");
    expect(addButton().disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Remove word00" }));
    await screen.findByText("Removed “word00”");
    expect(input().disabled).toBe(false);
    expect(input().placeholder).toBe("Type a word, then Add…");
  });

  it("keeps the draft and shows the core's text when an add fails, then reads the list again", async () => {
    await showPage();
    // The page's copy may be behind the core's: the core holds 30 already.
    stored = Array.from({ length: 30 }, (_, i) => `w${i}`);
    fireEvent.change(input(), { target: { value: "Overflow" } });
    fireEvent.click(addButton());
    await screen.findByText(LIMIT_TEXT);
    expect(document.querySelector(".dictionary-message--error")!.textContent).toBe(LIMIT_TEXT);
    expect(input().value).toBe("Overflow");
    await waitFor(() => expect(counter()).toBe("30 / 30 words"));
    expect(bridge.callsTo("get_vocabulary")).toHaveLength(2);
  });

  it("shows a failed removal and the list the core holds afterwards", async () => {
    await showPage();
    bridge.respond("remove_vocabulary_term", () => {
      // The write failed after another change reached the file.
      stored = ["Acme", "Bob", "Carol"];
      throw "IO error: Read-only file system";
    });
    fireEvent.click(screen.getByRole("button", { name: "Remove Bob" }));
    await screen.findByText("IO error: Read-only file system");
    await waitFor(() => expect(words()).toEqual(["Acme", "Bob", "Carol"]));
  });

  it("shows the empty block when the list cannot be read, and adding still works", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.respond("get_vocabulary", () => {
      throw "IO error: Is a directory";
    });
    await showPage();
    expect(errors).toHaveBeenCalledWith("IO error: Is a directory");
    expect(screen.getByText("No words yet.")).toBeTruthy();
    expect(document.querySelector(".dictionary-message")).toBeNull();
    fireEvent.change(input(), { target: { value: "Zed" } });
    fireEvent.click(addButton());
    await screen.findByText("Added “Zed”");
    expect(words()).toEqual(["Acme", "Bob", "Zed"]);
    errors.mockRestore();
  });

  it("does one change at a time: Enter and the remove buttons do nothing while an add is in flight", async () => {
    bridge.respond("add_vocabulary_terms", () => new Promise(() => {}));
    await showPage();
    fireEvent.change(input(), { target: { value: "Slow" } });
    fireEvent.submit(input().form!);
    fireEvent.submit(input().form!);
    await act(async () => {});
    expect(input().disabled).toBe(true);
    const remove = screen.getByRole("button", { name: "Remove Acme" }) as HTMLButtonElement;
    expect(remove.disabled).toBe(true);
    fireEvent.click(remove);
    await act(async () => {});
    expect(bridge.callsTo("add_vocabulary_terms")).toHaveLength(1);
    expect(bridge.callsTo("remove_vocabulary_term")).toHaveLength(0);
  });

  it("clears a message when the first timer still running fires", async () => {
    await showPage();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    fireEvent.change(input(), { target: { value: "One" } });
    fireEvent.click(addButton());
    await act(async () => {});
    expect(message()).toBe("Added “One”");
    await act(async () => void vi.advanceTimersByTime(2000));
    fireEvent.click(screen.getByRole("button", { name: "Remove Acme" }));
    await act(async () => {});
    expect(message()).toBe("Removed “Acme”");
    // The first timer ends the second message after 1000 ms, not 3000.
    await act(async () => void vi.advanceTimersByTime(MESSAGE_MS - 2000));
    expect(message()).toBeNull();
  });
});
