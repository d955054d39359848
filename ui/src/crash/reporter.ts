// The page-side crash reporter, which the page's watcher (watcher.ts) loads once the page has loaded or at its
// first error. It reports the errors the watcher kept and every later one, hands every report envelope to the
// native client through "crash:envelope" and its own breadcrumbs (requests, navigation, the reports it made)
// through "crash:breadcrumb", keeps nothing in the page, tracks no session of its own, and stops forwarding
// altogether after the first hand-over that fails, the watcher's included. The watcher hands over the console,
// click and key breadcrumbs; the native side scrubs everything it receives again.
import {
  BrowserClient,
  breadcrumbsIntegration,
  createTransport,
  dedupeIntegration,
  defaultStackParser,
  eventFiltersIntegration,
  getCurrentScope,
  globalHandlersIntegration,
  httpContextIntegration,
  linkedErrorsIntegration,
} from "@sentry/browser";
import { isOwnTraffic } from "./breadcrumbs";
import type { Forwarder } from "./forward";
import type { Held } from "./watcher";

type ClientOptions = ConstructorParameters<typeof BrowserClient>[0];

// The SDK wants an endpoint of its own; the transport never uses it, and the native client alone knows the real one.
const PAGE_ENDPOINT = "https://page@localhost/0";

export function reporterOptions(forward: Forwarder, debug: boolean): ClientOptions {
  const decoder = new TextDecoder();
  return {
    dsn: PAGE_ENDPOINT,
    debug,
    sendClientReports: false,
    stackParser: defaultStackParser,
    // What a report needs: uncaught errors and rejections, the breadcrumbs before them, causes, no repeats, the
    // page's address. Not the session (the native client keeps the run's), nor the wrappers around every timer
    // and listener (an error thrown there reaches the global handlers all the same), nor the console and DOM
    // breadcrumbs, which the watcher has handed over since the page began.
    integrations: [
      eventFiltersIntegration(),
      breadcrumbsIntegration({ dom: false }),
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
    beforeBreadcrumb(crumb) {
      if (!isOwnTraffic(crumb)) void forward.handOver("crash:breadcrumb", { breadcrumb: crumb });
      return null;
    },
  };
}

// The errors and rejections the watcher kept are dispatched again, in their order, to the handlers the reporter
// has just installed: each is reported as it would have been had the reporter been running.
export function startReporter(forward: Forwarder, debug: boolean, held: Held[] = []) {
  const client = new BrowserClient(reporterOptions(forward, debug));
  getCurrentScope().setClient(client);
  client.init();
  for (const event of held) window.dispatchEvent(event);
}
