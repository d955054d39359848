// The page-side crash reporter. The crash-report plug-in injects it into every page ahead of the page's own
// scripts; it hands every report envelope to the native client through "crash:envelope" and every breadcrumb
// through "crash:breadcrumb", keeps nothing in the page, tracks no session of its own, and stops forwarding
// altogether after the first hand-over that fails. Click and key breadcrumbs go without the labels the page
// builds from the user's data; the native side scrubs everything it receives again.
import {
  BrowserClient,
  breadcrumbsIntegration,
  consoleIntegration,
  createTransport,
  dedupeIntegration,
  defaultStackParser,
  eventFiltersIntegration,
  getCurrentScope,
  globalHandlersIntegration,
  httpContextIntegration,
  linkedErrorsIntegration,
  type Breadcrumb,
  type BreadcrumbHint,
} from "@sentry/browser";

type ClientOptions = ConstructorParameters<typeof BrowserClient>[0];

export interface Bridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
}

// The SDK wants an endpoint of its own; the transport never uses it, and the native client alone knows the real one.
const PAGE_ENDPOINT = "https://page@localhost/0";

// The shell's own traffic: requests for the application's own files and the bridge's console lines.
export function isOwnTraffic(crumb: Breadcrumb): boolean {
  if (crumb.category === "fetch" || crumb.category === "xhr") {
    const url = typeof crumb.data?.url === "string" ? crumb.data.url : "";
    return url.startsWith("quillorbant:") || (url.startsWith("/") && !url.startsWith("//"));
  }
  return crumb.category === "console" && typeof crumb.message === "string" && crumb.message.startsWith("[bridge]");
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

// The breadcrumb as it may leave the page: a click or key breadcrumb rebuilt from its element alone, or dropped
// when there is none to describe; any other as it is.
export function handedOver(crumb: Breadcrumb, hint?: BreadcrumbHint): Breadcrumb | null {
  if (!crumb.category?.startsWith("ui.")) return crumb;
  const event = hint?.event as Event | undefined;
  const message = elementPath(event?.target ?? hint?.event);
  if (!message) return null;
  return { category: crumb.category, level: crumb.level, timestamp: crumb.timestamp, message };
}

// Hands records to the native side until one hand-over fails; from then on nothing is sent.
export function makeForwarder(bridge: Bridge) {
  let stopped = false;
  return {
    handOver(command: string, args: Record<string, unknown>): Promise<boolean> {
      if (stopped) return Promise.resolve(false);
      return bridge.invoke(command, args).then(
        () => true,
        () => {
          stopped = true;
          return false;
        },
      );
    },
    get stopped() {
      return stopped;
    },
  };
}

export function reporterOptions(bridge: Bridge, debug: boolean): ClientOptions {
  const forward = makeForwarder(bridge);
  const decoder = new TextDecoder();
  return {
    dsn: PAGE_ENDPOINT,
    debug,
    sendClientReports: false,
    stackParser: defaultStackParser,
    // What a report needs: uncaught errors and rejections, the breadcrumbs before them, causes, no repeats, the
    // page's address. Not the session (the native client keeps the run's), nor the wrappers around every timer
    // and listener (an error thrown there reaches the global handlers all the same).
    integrations: [
      eventFiltersIntegration(),
      breadcrumbsIntegration(),
      consoleIntegration(),
      globalHandlersIntegration(),
      linkedErrorsIntegration(),
      dedupeIntegration(),
      httpContextIntegration(),
    ],
    transport: (options) =>
      createTransport(options, async (request) => {
        const envelope = typeof request.body === "string" ? request.body : decoder.decode(request.body);
        await forward.handOver("crash:envelope", { envelope });
        return {};
      }),
    beforeBreadcrumb(crumb, hint) {
      const kept = isOwnTraffic(crumb) ? null : handedOver(crumb, hint);
      if (kept) void forward.handOver("crash:breadcrumb", { breadcrumb: kept });
      return null;
    },
  };
}

export function startReporter(bridge: Bridge | undefined, debug: boolean) {
  if (!bridge) return;
  const client = new BrowserClient(reporterOptions(bridge, debug));
  getCurrentScope().setClient(client);
  client.init();
}
