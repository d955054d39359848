// The page's breadcrumbs as they may leave it: console lines as the SDK tells them, clicks and key presses by
// their element's path alone, and none of the shell's own traffic.
import type { Breadcrumb } from "@sentry/browser";

// The shell's own traffic: requests for the application's own files and the bridge's console lines.
export function isOwnTraffic(crumb: Breadcrumb): boolean {
  if (crumb.category === "fetch" || crumb.category === "xhr") {
    const url = typeof crumb.data?.url === "string" ? crumb.data.url : "";
    return url.startsWith("quillorbant:") || (url.startsWith("/") && !url.startsWith("//"));
  }
  return crumb.category === "console" && typeof crumb.message === "string" && crumb.message.startsWith("[bridge]");
}

/** The console methods that leave breadcrumbs. */
export const CONSOLE_LEVELS = ["debug", "info", "warn", "error", "log", "assert", "trace"] as const;
export type ConsoleLevel = (typeof CONSOLE_LEVELS)[number];

// A console call as the SDK's console breadcrumb tells it; none for an assertion that holds.
export function consoleBreadcrumb(level: ConsoleLevel, args: unknown[], timestamp: number): Breadcrumb | null {
  const joined = (values: unknown[]) =>
    values
      .map((value) => {
        try {
          return String(value);
        } catch {
          return "[value cannot be serialized]";
        }
      })
      .join(" ");
  const severity = level === "warn" ? "warning" : level === "assert" || level === "trace" ? "log" : level;
  const crumb = (message: string, values: unknown[]): Breadcrumb => ({
    category: "console",
    level: severity,
    message,
    data: { arguments: values, logger: "console" },
    timestamp,
  });
  if (level !== "assert") return crumb(joined(args), args);
  if (args[0] !== false) return null;
  const rest = args.slice(1);
  return crumb(rest.length > 0 ? `Assertion failed: ${joined(rest)}` : "Assertion failed", rest);
}

// Class names of the style sheet's own form ("btn", "dictionary-item__remove", "pill--recording").
const STABLE_CLASS = /^[a-z][a-z0-9]*(?:(?:-|_|--|__)[a-z0-9]+)*$/;
const ROLE = /^[a-z]+$/;
const PATH_DEPTH = 5;

// The clicked or typed-into element and its ancestors as "div.list > button.remove[role=\"tab\"]": tags, roles
// and stable class names only. Labels, titles, ids and names are left out: the page builds them from the user's
// words, transcripts and microphone names ("Remove <word>").
export function elementPath(target: unknown): string | null {
  if (!(target instanceof Element)) return null;
  const parts: string[] = [];
  let el: Element | null = target;
  while (el && parts.length < PATH_DEPTH && el !== el.ownerDocument.documentElement) {
    const role = el.getAttribute("role");
    const classes = [...el.classList].filter((c) => STABLE_CLASS.test(c)).map((c) => `.${c}`);
    parts.unshift(el.tagName.toLowerCase() + classes.join("") + (role && ROLE.test(role) ? `[role="${role}"]` : ""));
    el = el.parentElement;
  }
  return parts.join(" > ");
}

// A click ("ui.click") or a key press in a text field ("ui.input") by its element's path; none for a key
// press elsewhere or an event without an element.
export function uiBreadcrumb(event: Event, timestamp: number): Breadcrumb | null {
  const target = event.target;
  if (event.type === "keypress") {
    const field =
      target instanceof HTMLElement &&
      (target.tagName === "INPUT" || target.tagName === "TEXTAREA" || target.isContentEditable);
    if (!field) return null;
  }
  const message = elementPath(target);
  if (!message) return null;
  return { category: event.type === "click" ? "ui.click" : "ui.input", timestamp, message };
}
