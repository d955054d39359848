import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../testing/fakeBridge";
import type { ActivityDayView, UsageStatsView } from "../types";
import { FEEDBACK_ADDRESS } from "./feedback";
import { UsagePage } from "./UsagePage";
import { dayKeyToLocalNoon, toDayKey } from "./weeks";
import { expectLogged } from "../testing/console";

const originalZone = process.env.TZ;
const TODAY = "2024-06-05"; // a Wednesday
let bridge: FakeBridge;
let stats: UsageStatsView;

function ninetyDays(words: (i: number) => number): ActivityDayView[] {
  const end = dayKeyToLocalNoon(TODAY);
  return Array.from({ length: 90 }, (_, i) => {
    const w = words(i);
    const date = toDayKey(new Date(end.getFullYear(), end.getMonth(), end.getDate() - 89 + i, 12));
    return { date, level: w === 0 ? 0 : Math.min(4, Math.ceil(w / 250)), words: w };
  });
}

function statsWith(fields: Partial<UsageStatsView> = {}): UsageStatsView {
  return {
    total_words: 12345,
    current_streak: 3,
    best_streak: 8,
    words_per_minute: 131,
    words_per_minute_7d: 142,
    dictations_today: 4,
    words_today: 1234,
    words_last_7_days: 3000,
    total_dictations: 1500,
    has_data: true,
    insight: "You dictated more this week than last.",
    recent_activity: ninetyDays((i) => (i === 89 ? 1234 : i % 3 === 0 ? 400 : 0)),
    ...fields,
  };
}

beforeEach(() => {
  process.env.TZ = "Europe/Berlin";
  vi.useFakeTimers({ toFake: ["Date"], now: new Date(2024, 5, 5, 15, 0) });
  stats = statsWith();
  bridge = installFakeBridge();
  bridge.respond("get_usage_stats", () => stats);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  removeFakeBridge();
  process.env.TZ = originalZone;
});

async function showPage() {
  const view = render(<UsagePage />);
  await waitFor(() => expect(document.querySelector(".usage-page--loading")).toBeNull());
  return view;
}

const text = (selector: string) => document.querySelector(selector)?.textContent ?? null;
const cells = () => [...document.querySelectorAll<HTMLElement>(".usage-strip__columns .usage-strip__cell")];

describe("the hero", () => {
  it.each([
    [0, 0, "-", "streak", null],
    [1, 1, "1", "daystreak", "Best 1 day"],
    [2, 5, "2", "daysstreak", "Best 5 days"],
  ])("streak %d, best %d: %s %s, %s", async (current, best, number, unit, bestLine) => {
    stats = statsWith({ current_streak: current, best_streak: best });
    await showPage();
    expect(text(".usage-hero__number")).toBe(number);
    expect(text(".usage-hero__unit")).toBe(unit);
    expect(text(".usage-hero__unit-sub")).toBe("streak");
    expect(text(".usage-hero__best")).toBe(bestLine);
  });
});

describe("the metric cards", () => {
  it.each([
    [
      {},
      [
        ["12,345", "Total words", "1,234 today"],
        ["1,500", "Dictations", "4 today"],
        ["142", "Words per minute", "Last 7 days"],
        ["131", "Words per minute", "All time"],
      ],
    ],
    [
      { words_today: 0, dictations_today: 0, words_per_minute: 0, words_per_minute_7d: 0 },
      [
        ["12,345", "Total words", "All time"],
        ["1,500", "Dictations", "All time"],
        ["-", "Words per minute", "Last 7 days"],
        ["-", "Words per minute", "All time"],
      ],
    ],
    [{ dictations_today: 1000 }, null],
  ])("for %j", async (fields, expected) => {
    stats = statsWith(fields);
    await showPage();
    const shown = [...document.querySelectorAll(".usage-metric")].map((card) =>
      [...card.querySelectorAll("span")].map((s) => s.textContent),
    );
    if (expected) expect(shown).toEqual(expected);
    // A day's dictations are never grouped, unlike the word counts.
    else expect(shown[1][2]).toBe("1000 today");
  });
});

describe("the insight", () => {
  it("turns the feedback sentence into a link opened by the core", async () => {
    bridge.respond("open_feedback_page", () => null);
    stats = statsWith({
      insight: `Hope you're loving the app. If you have any problems, we'd love your feedback at ${FEEDBACK_ADDRESS}.`,
    });
    await showPage();
    const insight = screen.getByRole("status");
    expect(insight.textContent).toBe(
      `Hope you're loving the app. If you have any problems, we'd love your feedback at ${FEEDBACK_ADDRESS}.`,
    );
    const link = screen.getByRole("link", { name: FEEDBACK_ADDRESS }) as HTMLAnchorElement;
    expect([link.className, link.getAttribute("href"), link.target, link.rel]).toEqual([
      "usage-insight__link",
      `https://${FEEDBACK_ADDRESS}`,
      "_blank",
      "noreferrer",
    ]);
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    act(() => void link.dispatchEvent(click));
    expect(click.defaultPrevented).toBe(true);
    await waitFor(() => expect(bridge.callsTo("open_feedback_page")).toHaveLength(1));
    expect(bridge.callsTo("open_feedback_page")[0].args).toEqual({});
  });

  it("says on the page when no browser could open the feedback page", async () => {
    const refusal = `No web browser could be started for https://${FEEDBACK_ADDRESS}: No such file or directory`;
    bridge.respond("open_feedback_page", () => {
      throw refusal;
    });
    stats = statsWith({
      insight: `Hope you're loving the app. If you have any problems, we'd love your feedback at ${FEEDBACK_ADDRESS}.`,
    });
    await showPage();
    fireEvent.click(screen.getByRole("link", { name: FEEDBACK_ADDRESS }));
    expect((await screen.findByRole("alert")).textContent).toBe(
      `The page could not be opened (${refusal}). Copy the address into your browser.`,
    );
    expectLogged("error", refusal);
  });

  it.each([
    ["You dictated more this week than last.", "You dictated more this week than last."],
    // Another address in the text is only text: the page links nothing it did not build itself.
    ["Write to evil.invalid/phish for help.", "Write to evil.invalid/phish for help."],
    ["", null],
    [null, null],
  ])("%j shows %j", async (insight, shown) => {
    stats = statsWith({ insight });
    await showPage();
    expect(screen.queryByRole("status")?.textContent ?? null).toBe(shown);
    expect(screen.queryByRole("link")).toBeNull();
  });
});

describe("the strip", () => {
  it("lays out the days in weeks and fades them in one after the other", async () => {
    await showPage();
    const strip = screen.getByLabelText("Last 90 days of dictation by week");
    // 90 days ending on a Wednesday: 14 weeks, four pad squares before, four future ones after.
    expect(strip.style.getPropertyValue("--usage-weeks")).toBe("14");
    const all = cells();
    expect(all).toHaveLength(98);
    expect(all.filter((c) => c.classList.contains("usage-strip__cell--pad"))).toHaveLength(4);
    expect(all.filter((c) => c.classList.contains("usage-strip__cell--future"))).toHaveLength(4);
    const today = all.filter((c) => c.classList.contains("usage-strip__cell--today"));
    expect(today).toHaveLength(1);
    expect(today[0].className).toBe("usage-strip__cell usage-strip__cell--l4 usage-strip__cell--today");
    expect([all[0], all[1], all[97]].map((c) => c.style.animationDelay)).toEqual(["0ms", "6ms", "582ms"]);
    expect(text(".usage-strip__meta > span")).toBe("Last 90 days");
    expect(document.querySelectorAll(".usage-strip__legend .usage-strip__cell--legend")).toHaveLength(5);
  });

  it("shows a day's tooltip above its square until the pointer leaves the strip", async () => {
    await showPage();
    const strip = screen.getByLabelText("Last 90 days of dictation by week");
    strip.getBoundingClientRect = () => ({ left: 100, top: 50, width: 500, height: 120 }) as DOMRect;
    const all = cells();
    const box = (cell: HTMLElement, left: number, top: number) =>
      (cell.getBoundingClientRect = () => ({ left, top, width: 20, height: 16 }) as DOMRect);
    const [pad, busyDay, quietDay, future] = [all[0], all[4], all[5], all[97]];
    box(busyDay, 140, 70);
    box(quietDay, 140, 89);

    fireEvent.mouseEnter(pad);
    expect(screen.queryByRole("tooltip")).toBeNull();
    fireEvent.mouseEnter(busyDay);
    let tip = screen.getByRole("tooltip");
    expect([tip.querySelector("strong")!.textContent, tip.querySelector("span")!.textContent]).toEqual([
      "Fri, Mar 8",
      "400 words",
    ]);
    expect([tip.style.left, tip.style.top]).toEqual(["50px", "20px"]);
    fireEvent.mouseEnter(quietDay);
    tip = screen.getByRole("tooltip");
    expect(tip.textContent).toBe("Sat, Mar 9No dictation");
    expect(tip.style.top).toBe("39px");
    // Moving onto a future square keeps the last day's tooltip; leaving the strip ends it.
    fireEvent.mouseEnter(future);
    expect(screen.getByRole("tooltip").textContent).toBe("Sat, Mar 9No dictation");
    fireEvent.mouseLeave(strip);
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  it("keeps its squares across a reload, so the fade-in does not play again", async () => {
    await showPage();
    await waitFor(() => expect(bridge.listenerCount("transcription:complete")).toBe(1));
    const before = cells();
    stats = statsWith({ total_words: 20000, recent_activity: ninetyDays(() => 999) });
    act(() => void bridge.deliver("transcription:complete", { transcript: "more", pasted: true, filtered: false }));
    await waitFor(() => expect(text(".usage-metric__value")).toBe("20,000"));
    const after = cells();
    expect(after.every((cell, i) => cell === before[i])).toBe(true);
    expect(after[10].className).toBe("usage-strip__cell usage-strip__cell--l4");
  });
});

describe("the page", () => {
  it("shows the ghost strip and the hint while there is no usage", async () => {
    stats = statsWith({ has_data: false });
    await showPage();
    const strip = screen.getByLabelText("Last 90 days of dictation by week");
    expect(strip.className).toBe("usage-strip usage-strip--ghost");
    const all = cells();
    expect(all).toHaveLength(91);
    expect(all.every((c) => c.className === "usage-strip__cell usage-strip__cell--l0 usage-strip__cell--pad")).toBe(true);
    expect(all.every((c) => c.style.animationDelay === "")).toBe(true);
    fireEvent.mouseEnter(all[40]);
    expect(screen.queryByRole("tooltip")).toBeNull();
    expect(document.querySelector(".usage-strip__meta")).toBeNull();
    expect(text(".usage-empty__title")).toBe("No usage yet");
    expect(text(".usage-empty__hint")).toBe("Hold Ctrl + Alt to dictate. Each day you speak lights up here.");
    expect(document.querySelector(".usage-hero")).toBeNull();
  });

  it.each([
    [{ transcript: "hello", pasted: true, filtered: false }, 2],
    [{ transcript: "hello", pasted: false, filtered: false }, 2],
    [{ transcript: "", pasted: false, filtered: false }, 1],
    [{ transcript: "hello", pasted: false, filtered: true }, 1],
  ])("a completed dictation %j leads to %d loads", async (payload, loads) => {
    await showPage();
    await waitFor(() => expect(bridge.listenerCount("transcription:complete")).toBe(1));
    act(() => void bridge.deliver("transcription:complete", payload));
    await act(async () => {});
    expect(bridge.callsTo("get_usage_stats")).toHaveLength(loads);
  });

  it("stays loading after a failed first load until a dictation brings the figures", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.respond("get_usage_stats", () => {
      throw "command get_usage_stats failed";
    });
    const { unmount } = render(<UsagePage />);
    await waitFor(() => expect(errors).toHaveBeenCalledWith("command get_usage_stats failed"));
    expect(text(".usage-page--loading")).toBe("Loading…");
    bridge.respond("get_usage_stats", () => stats);
    await waitFor(() => expect(bridge.listenerCount("transcription:complete")).toBe(1));
    act(() => void bridge.deliver("transcription:complete", { transcript: "x", pasted: true, filtered: false }));
    await waitFor(() => expect(text(".usage-hero__number")).toBe("3"));
    unmount();
    await act(async () => {});
    expect(bridge.listenerCount("transcription:complete")).toBe(0);
    errors.mockRestore();
  });
});
