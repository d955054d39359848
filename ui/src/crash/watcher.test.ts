import { describe, expect, it, vi } from "vitest";
import { CONSOLE_LEVELS } from "./breadcrumbs";
import type { Bridge } from "./forward";
import { MAX_HELD, REPORTER_DELAY_MS, UI_REPEAT_MS, watchPage } from "./watcher";

// A page of its own: an event target, timers that run when told, a console whose methods record what reaches
// them, the test's document, and a bridge that records every breadcrumb handed over.
function fakePage() {
  const target = new EventTarget();
  const timers: { run: () => void; ms: number }[] = [];
  const printed: unknown[][] = [];
  const console = Object.fromEntries(
    CONSOLE_LEVELS.map((level) => [level, vi.fn((...args: unknown[]) => printed.push(args))]),
  ) as unknown as Console;
  const page = {
    addEventListener: target.addEventListener.bind(target),
    removeEventListener: target.removeEventListener.bind(target),
    setTimeout: ((run: () => void, ms: number) => timers.push({ run, ms })) as unknown as typeof setTimeout,
    console,
    document,
  };
  const crumbs: Record<string, unknown>[] = [];
  const bridge: Bridge = {
    invoke: (_command, args) => (crumbs.push(args.breadcrumb as Record<string, unknown>), Promise.resolve(null)),
  };
  return { page, target, timers, printed, crumbs, bridge, loads: vi.fn() };
}

describe("the watcher", () => {
  it("hands console lines over as they are written, the bridge's own aside", () => {
    const { page, printed, crumbs, bridge, loads } = fakePage();
    watchPage(page, bridge, loads);
    page.console.log("starting", 1);
    page.console.error("[bridge] overlay:hover handler failed:", "x");
    expect(printed).toEqual([["starting", 1], ["[bridge] overlay:hover handler failed:", "x"]]);
    expect(crumbs).toEqual([expect.objectContaining({ category: "console", message: "starting 1" })]);
  });

  it("hands clicks over without the element's labels, even one its handler stops, and a repeat once", () => {
    vi.useFakeTimers();
    const { page, crumbs, bridge, loads } = fakePage();
    watchPage(page, bridge, loads);
    document.body.innerHTML = `<div class="dictionary-list"><button class="btn" aria-label="Remove Zorblatt">x</button></div>`;
    const button = document.querySelector("button")!;
    button.addEventListener("click", (event) => event.stopPropagation());
    button.click();
    button.click();
    vi.advanceTimersByTime(UI_REPEAT_MS);
    button.click();
    expect(crumbs).toEqual([
      expect.objectContaining({ category: "ui.click", message: "body > div.dictionary-list > button.btn" }),
      expect.objectContaining({ category: "ui.click", message: "body > div.dictionary-list > button.btn" }),
    ]);
    expect(JSON.stringify(crumbs)).not.toContain("Zorblatt");
  });

  it("keeps errors and rejections for the reporter and loads it at the first", () => {
    const { page, target, bridge, loads } = fakePage();
    const watcher = watchPage(page, bridge, loads);
    const error = new ErrorEvent("error", { message: "early failure", error: new Error("early failure") });
    const rejection = new Event("unhandledrejection");
    target.dispatchEvent(error);
    target.dispatchEvent(rejection);
    expect(loads).toHaveBeenCalledTimes(1);
    expect(watcher.takeErrors()).toEqual([error, rejection]);
    target.dispatchEvent(new ErrorEvent("error"));
    expect(watcher.takeErrors()).toBeNull();
  });

  it("loads the reporter a while after the page's load when nothing fails", () => {
    const { page, target, timers, bridge, loads } = fakePage();
    watchPage(page, bridge, loads);
    target.dispatchEvent(new Event("load"));
    expect(timers.map((t) => t.ms)).toEqual([REPORTER_DELAY_MS]);
    expect(loads).not.toHaveBeenCalled();
    timers[0].run();
    expect(loads).toHaveBeenCalledTimes(1);
  });

  it(`keeps the first ${MAX_HELD} errors of a page that fails without end`, () => {
    const { page, target, bridge, loads } = fakePage();
    const watcher = watchPage(page, bridge, loads);
    for (let i = 0; i < MAX_HELD + 20; i++) target.dispatchEvent(new ErrorEvent("error", { message: `failure ${i}` }));
    const held = watcher.takeErrors()!;
    expect(held).toHaveLength(MAX_HELD);
    expect(held.at(-1)).toEqual(expect.objectContaining({ message: `failure ${MAX_HELD - 1}` }));
  });
});
