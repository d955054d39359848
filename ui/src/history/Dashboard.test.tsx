import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { expectLogged } from "../testing/console";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../testing/fakeBridge";
import type { TranscriptionEntry } from "../types";
import { Dashboard, type DashboardProps } from "./Dashboard";
import { useHistory } from "./useHistory";

const originalZone = process.env.TZ;
let bridge: FakeBridge;
let stored: TranscriptionEntry[];
const scrollTo = vi.fn();
const writeText = vi.fn();

const HOUR = 3_600_000;
function entry(text: string, hoursAgo: number): TranscriptionEntry {
  return { text, timestamp_ms: Date.now() - hoursAgo * HOUR, model_id: "base.en" };
}

beforeEach(() => {
  process.env.TZ = "UTC";
  // Noon, so that a few hours back are still today.
  vi.useFakeTimers({ toFake: ["Date"], now: new Date("2024-06-10T12:00:00Z") });
  stored = [entry("yesterday's note", 20), entry("send it to jon", 2), entry("the newest", 1)];
  bridge = installFakeBridge();
  bridge.respond("get_transcription_history", () => stored);
  scrollTo.mockReset();
  HTMLElement.prototype.scrollTo = scrollTo as unknown as HTMLElement["scrollTo"];
  writeText.mockReset().mockResolvedValue(undefined);
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  removeFakeBridge();
  process.env.TZ = originalZone;
});

// The page with the history held by its window, as the main window holds it.
function Shown(props: Omit<DashboardProps, "history">) {
  return <Dashboard history={useHistory()} {...props} />;
}

function show(flags: { accessibilityOk?: boolean; microphoneOk?: boolean } = {}) {
  const onOpenPermissions = vi.fn();
  const view = render(
    <Shown
      accessibilityOk={flags.accessibilityOk ?? true}
      microphoneOk={flags.microphoneOk ?? true}
      onOpenPermissions={onOpenPermissions}
    />,
  );
  return { ...view, onOpenPermissions };
}

// The shown text of a row; a textarea holding the same text is not it.
const shown = { selector: ".dashboard-item__text" };
const row = (text: string) => screen.getByText(text, shown).closest(".dashboard-item") as HTMLElement;

async function editTo(text: string, from: string) {
  await screen.findByText(from);
  fireEvent.click(within(row(from)).getByRole("button", { name: "Edit" }));
  fireEvent.change(screen.getByRole("textbox"), { target: { value: text } });
  fireEvent.click(screen.getByRole("button", { name: "Save" }));
}

describe("the page's forms", () => {
  it.each([
    { acc: true, mic: true, entries: false, shows: ["No transcriptions yet"], hides: ["The hotkey cannot work on this display", "Start a sound server to dictate"] },
    {
      acc: false,
      mic: false,
      entries: false,
      shows: ["The hotkey cannot work on this display", "Start a sound server to dictate"],
      hides: ["No transcriptions yet"],
    },
    { acc: true, mic: false, entries: false, shows: ["Start a sound server to dictate"], hides: ["The hotkey cannot work on this display"] },
    { acc: false, mic: true, entries: true, shows: ["Hotkey and paste not working - the display offers no synthetic input (XTEST)."], hides: ["No sound server"] },
    { acc: false, mic: false, entries: true, shows: ["Hotkey and paste not working", "No sound server - voice input is silent without it."], hides: ["The hotkey cannot work on this display", "Start a sound server to dictate"] },
    { acc: true, mic: true, entries: true, shows: ["the newest"], hides: ["Hotkey and paste not working", "No sound server"] },
  ])("accessibility $acc, microphone $mic, entries $entries", async ({ acc, mic, entries, shows, hides }) => {
    if (!entries) stored = [];
    const { container, onOpenPermissions } = show({ accessibilityOk: acc, microphoneOk: mic });
    await waitFor(() => expect(bridge.callsTo("get_transcription_history")[0]?.settled).toBe(true));
    if (entries) await screen.findByText("the newest");
    for (const text of shows) expect(container.textContent).toContain(text);
    for (const text of hides) expect(container.textContent).not.toContain(text);
    // Every warning's button opens the permissions.
    const fixes = screen.queryAllByRole("button", { name: /^Fix (permissions|now →)$/ });
    expect(fixes).toHaveLength(Number(!acc) + Number(!mic));
    fixes.forEach((button) => fireEvent.click(button));
    expect(onOpenPermissions).toHaveBeenCalledTimes(fixes.length);
  });

  it("says nothing until the first read answers, and the empty form after a failed one", async () => {
    bridge.respond("get_transcription_history", () => new Promise(() => {}));
    const { container } = show({ accessibilityOk: false });
    await waitFor(() => expect(bridge.pending("get_transcription_history")).toBeDefined());
    expect(container.textContent).toBe("");
    act(() => bridge.pending("get_transcription_history")!.reject("unreadable"));
    await screen.findByText("The hotkey cannot work on this display");
    expectLogged("error", "unreadable");
  });

  it("puts the accessibility card first and gives the microphone card its own space above", async () => {
    stored = [];
    const { container } = show({ accessibilityOk: false, microphoneOk: false });
    await waitFor(() => expect(bridge.callsTo("get_transcription_history")[0]?.settled).toBe(true));
    const cards = container.querySelectorAll(".perm-banner--full");
    expect([...cards].map((c) => c.querySelector("h3")!.textContent)).toEqual([
      "The hotkey cannot work on this display",
      "Start a sound server to dictate",
    ]);
    expect((cards[1] as HTMLElement).style.marginTop).toBe("16px");
    expect(cards[0].querySelector("kbd.hotkey-badge.hotkey-badge--lg")!.textContent).toBe("Ctrl + Alt");
  });

  it("shows the hint line with the hotkey and the day groups newest first", async () => {
    const { container } = show();
    await screen.findByText("the newest");
    expect(container.querySelector(".dashboard-hint")!.textContent).toBe(
      "Hold Ctrl + Alt to record - text pastes automatically. History is saved locally (last 50 entries). " +
        "Edit a transcript to fix spelling - you'll be asked before any word is added to the Dictionary tab.",
    );
    const groups = [...container.querySelectorAll(".dashboard-group")].map((g) => [
      g.querySelector(".dashboard-group__label")!.textContent,
      [...g.querySelectorAll(".dashboard-item__text")].map((t) => t.textContent),
    ]);
    expect(groups).toEqual([
      ["Today", ["the newest", "send it to jon"]],
      ["Yesterday", ["yesterday's note"]],
    ]);
  });
});

describe("a long list", () => {
  it("draws the newest rows first, then the whole list in order", async () => {
    stored = Array.from({ length: 50 }, (_, i) => entry(`note ${i}`, 50 - i));
    const { container } = show();
    const drawn: number[] = [];
    const observer = new MutationObserver(() => drawn.push(container.querySelectorAll(".dashboard-item").length));
    observer.observe(container, { childList: true, subtree: true });
    await waitFor(() => expect(container.querySelectorAll(".dashboard-item")).toHaveLength(50));
    observer.disconnect();
    expect(drawn[0]).toBe(12);
    const texts = [...container.querySelectorAll(".dashboard-item__text")].map((t) => t.textContent);
    expect(texts).toEqual(stored.map((e) => e.text).reverse());
  });
});

describe("reading the history", () => {
  it.each([
    [{ transcript: "hello", pasted: true, filtered: false }, 2],
    [{ transcript: "hello", pasted: false, filtered: false }, 2],
    [{ transcript: "", pasted: false, filtered: false }, 1],
    [{ transcript: "hello", pasted: false, filtered: true }, 1],
  ])("a completed dictation %j leads to %d reads", async (payload, reads) => {
    show();
    await screen.findByText("the newest");
    await waitFor(() => expect(bridge.listenerCount("transcription:complete")).toBe(1));
    act(() => void bridge.deliver("transcription:complete", payload));
    await act(async () => {});
    expect(bridge.callsTo("get_transcription_history")).toHaveLength(reads);
  });

  it("scrolls the list to its top when it grows, not when a full list only rotates", async () => {
    show();
    await screen.findByText("the newest");
    await waitFor(() => expect(bridge.listenerCount("transcription:complete")).toBe(1));
    expect(scrollTo).toHaveBeenCalledTimes(1);
    expect(scrollTo).toHaveBeenCalledWith({ top: 0, behavior: "smooth" });

    stored = [...stored, entry("another", 0.5)];
    act(() => void bridge.deliver("transcription:complete", { transcript: "another", pasted: true, filtered: false }));
    await screen.findByText("another");
    expect(scrollTo).toHaveBeenCalledTimes(2);

    stored = [...stored.slice(1), entry("rotated in", 0.2)];
    act(() => void bridge.deliver("transcription:complete", { transcript: "rotated", pasted: true, filtered: false }));
    await screen.findByText("rotated in");
    expect(screen.queryByText("yesterday's note")).toBeNull();
    expect(scrollTo).toHaveBeenCalledTimes(2);
  });

  it("draws the list its window holds as the page opens again, then what the new read answers", async () => {
    function Window({ page }: { page: boolean }) {
      const history = useHistory();
      return page ? <Dashboard history={history} accessibilityOk microphoneOk onOpenPermissions={() => {}} /> : null;
    }
    const { rerender } = render(<Window page />);
    await screen.findByText("the newest");
    rerender(<Window page={false} />);
    stored = [...stored, entry("edited in another window", 0.5)];
    rerender(<Window page />);
    expect(screen.getByText("the newest")).toBeTruthy();
    expect(screen.queryByText("edited in another window")).toBeNull();
    expect(bridge.callsTo("get_transcription_history")).toHaveLength(2);
    await screen.findByText("edited in another window");
  });

  it("keeps the list when a read fails and stops listening when left", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const { unmount } = show();
    await screen.findByText("the newest");
    await waitFor(() => expect(bridge.listenerCount("transcription:complete")).toBe(1));
    bridge.respond("get_transcription_history", () => {
      throw "history unavailable";
    });
    act(() => void bridge.deliver("transcription:complete", { transcript: "x", pasted: true, filtered: false }));
    await waitFor(() => expect(errors).toHaveBeenCalledWith("history unavailable"));
    expect(screen.getByText("the newest")).toBeTruthy();
    unmount();
    await act(async () => {});
    expect(bridge.listenerCount("transcription:complete")).toBe(0);
    errors.mockRestore();
  });
});

describe("a row", () => {
  it("copies the stored text; a refused copy is shown on the row", async () => {
    show();
    await screen.findByText("the newest");
    fireEvent.click(within(row("the newest")).getByRole("button", { name: "Copy" }));
    await waitFor(() => expect(writeText).toHaveBeenCalledWith("the newest"));
    expect(within(row("the newest")).queryByRole("alert")).toBeNull();

    writeText.mockRejectedValueOnce(new DOMException("Write permission denied.", "NotAllowedError"));
    fireEvent.click(within(row("the newest")).getByRole("button", { name: "Copy" }));
    expect((await within(row("the newest")).findByRole("alert")).textContent).toBe(
      "Copy failed: Write permission denied.",
    );
  });

  it.each([
    ["unchanged", "the newest"],
    ["unchanged once trimmed", " \n the newest\u00a0\t"],
    ["empty", ""],
    ["blank", " \u2003\n "],
  ])("a Save with a draft %s sends nothing and returns to the text", async (_case, draft) => {
    show();
    await editTo(draft, "the newest");
    expect(screen.queryByRole("textbox")).toBeNull();
    expect(screen.getByText("the newest")).toBeTruthy();
    expect(bridge.callsTo("update_transcription_entry")).toHaveLength(0);
  });

  it("saves a trimmed correction, shows it without a re-read and offers its new words", async () => {
    bridge.respond("update_transcription_entry", () => null);
    show();
    const [, jon] = stored;
    await editTo("  Send it to Jon Smith and Zoë.\n", "send it to jon");
    await screen.findByText("Send it to Jon Smith and Zoë.", shown);
    expect(bridge.callsTo("update_transcription_entry")[0].args).toEqual({
      timestampMs: jon.timestamp_ms,
      text: "Send it to Jon Smith and Zoë.",
    });
    expect(bridge.callsTo("get_transcription_history")).toHaveLength(1);
    const learn = row("Send it to Jon Smith and Zoë.").querySelector(".dashboard-item__learn") as HTMLElement;
    expect(within(learn).getAllByRole("button").map((b) => b.textContent)).toEqual([
      "Add “Smith”",
      "Add “Zoë”",
      "Dismiss",
    ]);
  });

  it("adds a chip's word, keeps a refused one with the core's text, and goes when done", async () => {
    bridge.respond("update_transcription_entry", () => null);
    const limit = "Settings error: Dictionary supports up to 30 words. Remove some before adding more.";
    bridge.respond("add_vocabulary_terms", ({ terms }) => {
      if ((terms as string[])[0] === "Zoë") throw limit;
      return { terms };
    });
    show();
    await editTo("Send it to Jon Smith and Zoë.", "send it to jon");
    const saved = await screen.findByText("Send it to Jon Smith and Zoë.", shown);
    const learn = () => saved.closest(".dashboard-item")!.querySelector(".dashboard-item__learn") as HTMLElement | null;

    fireEvent.click(within(learn()!).getByRole("button", { name: "Add “Zoë”" }));
    expect(await within(learn()!).findByText(limit)).toBeTruthy();
    expect(within(learn()!).getByRole("button", { name: "Add “Zoë”" })).toBeTruthy();
    expect(bridge.callsTo("add_vocabulary_terms")[0].args).toEqual({ terms: ["Zoë"] });

    fireEvent.click(within(learn()!).getByRole("button", { name: "Add “Smith”" }));
    await waitFor(() => expect(within(learn()!).queryByRole("button", { name: "Add “Smith”" })).toBeNull());
    expect(within(learn()!).queryByText(limit)).toBeNull();

    bridge.respond("add_vocabulary_terms", ({ terms }) => ({ terms }));
    fireEvent.click(within(learn()!).getByRole("button", { name: "Add “Zoë”" }));
    await waitFor(() => expect(learn()).toBeNull());
  });

  it("disables Save and Cancel while the update is in flight", async () => {
    show();
    await editTo("changed", "the newest");
    expect((screen.getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Cancel" }) as HTMLButtonElement).disabled).toBe(true);
    act(() => bridge.pending("update_transcription_entry")!.resolve(null));
    await screen.findByText("changed", shown);
  });

  it("shows a failed save, stays editing and shows the list the core holds", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.respond("update_transcription_entry", () => {
      throw "IO error: No space left on device";
    });
    show();
    await editTo("a correction", "send it to jon");
    expect((await screen.findByRole("alert")).textContent).toBe("IO error: No space left on device");
    expect((screen.getByRole("textbox") as HTMLTextAreaElement).value).toBe("a correction");
    expect((screen.getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled).toBe(false);
    expect(errors).toHaveBeenCalledWith("[HistoryEntry]", "IO error: No space left on device");
    expect(bridge.callsTo("get_transcription_history")).toHaveLength(2);
    errors.mockRestore();
  });

  it("goes away when its save fails because the core no longer holds the entry", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.respond("update_transcription_entry", () => {
      throw "Transcription entry not found";
    });
    show();
    await screen.findByText("send it to jon");
    stored = stored.filter((e) => e.text !== "send it to jon");
    await editTo("a correction", "send it to jon");
    await waitFor(() => expect(screen.queryByRole("textbox")).toBeNull());
    expect(screen.queryByText("send it to jon")).toBeNull();
    expect(screen.getByText("the newest")).toBeTruthy();
    vi.mocked(console.error).mockRestore();
  });

  it("keeps an open edit across a re-read and drops it when the page is left", async () => {
    show();
    await screen.findByText("send it to jon");
    fireEvent.click(within(row("send it to jon")).getByRole("button", { name: "Edit" }));
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "draft kept" } });
    await waitFor(() => expect(bridge.listenerCount("transcription:complete")).toBe(1));
    stored = [...stored, entry("arrived meanwhile", 0.1)];
    act(() => void bridge.deliver("transcription:complete", { transcript: "x", pasted: true, filtered: false }));
    await screen.findByText("arrived meanwhile");
    expect((screen.getByRole("textbox") as HTMLTextAreaElement).value).toBe("draft kept");

    cleanup();
    show();
    await screen.findByText("send it to jon");
    expect(screen.queryByRole("textbox")).toBeNull();
  });
});
