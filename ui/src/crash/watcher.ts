// The page's side of crash reporting that must be there from the start. Started with the page, the reporter
// (the SDK's code and its hooks on the page) would hold up both windows' first paint; this small watcher is
// armed ahead of the page's own scripts instead. It hands the page's breadcrumbs over as they happen (console
// lines, clicks, key presses in text fields) for the whole life of the page, keeps its uncaught errors and
// unhandled rejections, and loads the reporter a second after the page has loaded, or at once at the first
// error; the reporter then takes the errors over and reports every later one.
import type { Breadcrumb } from "@sentry/browser";
import { CONSOLE_LEVELS, consoleBreadcrumb, isOwnTraffic, uiBreadcrumb } from "./breadcrumbs";
import { makeForwarder, type Bridge, type Forwarder } from "./forward";

/** Where the watcher waits for the reporter in the page's global object. */
export const WATCHER = "__QUILLORBANT_CRASH_WATCHER__";
/** Where the shell serves the reporter to the pages (the crash-report plug-in names it too: `reporter_path`). */
export const REPORTER_PATH = "/crash-reporter.js";
/** How long after the page's load the reporter is loaded when nothing has failed. */
export const REPORTER_DELAY_MS = 1000;
/** At most this many errors are kept for the reporter; later ones are let go (a page that fails in a loop). */
export const MAX_HELD = 100;
/** A click or key press on the element of the one before, within this long of the page's last one, is the same. */
export const UI_REPEAT_MS = 1000;

export type Held = ErrorEvent | PromiseRejectionEvent;

export interface Watcher {
  /** The hand-over the reporter goes on with: once one has failed, nothing more is sent. */
  readonly forwarder: Forwarder;
  /** The errors kept, in order; from now on the reporter sees them itself. Null once taken. */
  takeErrors(): Held[] | null;
}

type Page = Pick<Window, "addEventListener" | "removeEventListener" | "setTimeout"> & {
  console: Console;
  document: Pick<Document, "addEventListener">;
};

export function watchPage(page: Page, bridge: Bridge, loadReporter: () => void): Watcher {
  const forwarder = makeForwarder(bridge);
  const handOver = (crumb: Breadcrumb | null) => {
    if (crumb && !isOwnTraffic(crumb)) void forwarder.handOver("crash:breadcrumb", { breadcrumb: crumb });
  };

  for (const level of CONSOLE_LEVELS) {
    const original = page.console[level] as (...values: unknown[]) => void;
    page.console[level] = function (this: Console, ...args: unknown[]) {
      handOver(consoleBreadcrumb(level, args, Date.now() / 1000));
      return original.apply(this, args);
    };
  }

  // Captured on the way down, so that an element whose handler stops the event is seen all the same.
  let last: { type: string; target: EventTarget | null } | null = null;
  let lastAt = 0;
  const onUi = (event: Event) => {
    const now = Date.now();
    const repeated = last?.type === event.type && last.target === event.target && now - lastAt < UI_REPEAT_MS;
    lastAt = now;
    if (repeated) return;
    const crumb = uiBreadcrumb(event, now / 1000);
    if (crumb) last = { type: event.type, target: event.target };
    handOver(crumb);
  };
  page.document.addEventListener("click", onUi, true);
  page.document.addEventListener("keypress", onUi, true);

  const held: Held[] = [];
  let loading = false;
  const load = () => {
    if (!loading) {
      loading = true;
      loadReporter();
    }
  };
  const onError = (event: Event) => {
    if (held.length < MAX_HELD) held.push(event as Held);
    load();
  };
  const onLoad = () => page.setTimeout(load, REPORTER_DELAY_MS);
  page.addEventListener("error", onError);
  page.addEventListener("unhandledrejection", onError);
  page.addEventListener("load", onLoad, { once: true });

  let taken = false;
  return {
    forwarder,
    takeErrors() {
      if (taken) return null;
      taken = true;
      page.removeEventListener("error", onError);
      page.removeEventListener("unhandledrejection", onError);
      page.removeEventListener("load", onLoad);
      return held;
    },
  };
}

/** Adds a script of the page's origin to the document, once there is an element to hold it. */
export function addScript(doc: Document, src: string): void {
  const add = () => {
    const script = doc.createElement("script");
    script.src = src;
    (doc.head ?? doc.documentElement).append(script);
  };
  if (doc.documentElement) add();
  else doc.addEventListener("DOMContentLoaded", add, { once: true });
}
