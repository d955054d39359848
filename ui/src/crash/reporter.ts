// The page-side crash reporter. The crash-report plug-in injects it into every page ahead of the page's own
// scripts; it hands every report envelope to the native client through "crash:envelope" and every breadcrumb
// through "crash:breadcrumb", keeps nothing in the page, tracks no session of its own, and stops forwarding
// altogether after the first hand-over that fails. The native side scrubs what it receives before sending.
import { createTransport, init, type Breadcrumb, type BrowserOptions } from "@sentry/browser";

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

export function reporterOptions(bridge: Bridge, debug: boolean): BrowserOptions {
  const forward = makeForwarder(bridge);
  const decoder = new TextDecoder();
  return {
    dsn: PAGE_ENDPOINT,
    debug,
    sendClientReports: false,
    integrations: (defaults) => defaults.filter((integration) => integration.name !== "BrowserSession"),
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

export function startReporter(bridge: Bridge | undefined, debug: boolean) {
  if (bridge) init(reporterOptions(bridge, debug));
}
