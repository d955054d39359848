import { afterAll, describe, expect, it } from "vitest";
import * as Sentry from "@sentry/browser";
import { startReporter } from "./reporter";
import { makeForwarder, type Bridge } from "./forward";

type Call = { command: string; args: Record<string, unknown> };

function recordingBridge(fail: (call: Call) => boolean = () => false) {
  const calls: Call[] = [];
  const bridge: Bridge = {
    invoke(command, args) {
      const call = { command, args };
      calls.push(call);
      return fail(call) ? Promise.reject("refused") : Promise.resolve(null);
    },
  };
  return { bridge, calls };
}

describe("the forwarder", () => {
  it("stops for good after the first hand-over that fails", async () => {
    const { bridge, calls } = recordingBridge((call) => call.args.n === 2);
    const forward = makeForwarder(bridge);
    expect(await forward.handOver("crash:breadcrumb", { n: 1 })).toBe(true);
    expect(await forward.handOver("crash:breadcrumb", { n: 2 })).toBe(false);
    expect(await forward.handOver("crash:envelope", { n: 3 })).toBe(false);
    expect(forward.stopped).toBe(true);
    expect(calls.map((c) => c.args.n)).toEqual([1, 2]);
  });
});

describe("the reporter in a page", () => {
  const { bridge, calls } = recordingBridge();
  const held = [
    new ErrorEvent("error", { message: "early failure", error: new Error("early failure") }),
    Object.assign(new Event("unhandledrejection"), { reason: new Error("early rejection") }) as PromiseRejectionEvent,
  ];
  startReporter(makeForwarder(bridge), false, held);
  afterAll(() => Sentry.close());

  it("takes over the errors the watcher kept, each reported as uncaught", async () => {
    await Sentry.flush(2000);
    const exceptions = calls
      .filter((c) => c.command === "crash:envelope")
      .map((c) => JSON.parse((c.args.envelope as string).split("\n")[2]).exception.values[0]);
    expect(exceptions).toEqual([
      expect.objectContaining({ value: "early failure", mechanism: expect.objectContaining({ handled: false }) }),
      expect.objectContaining({ value: "early rejection", mechanism: expect.objectContaining({ handled: false }) }),
    ]);
    expect(exceptions.map((e) => e.mechanism.type)).toEqual([
      expect.stringMatching(/onerror$/),
      expect.stringMatching(/onunhandledrejection$/),
    ]);
  });

  it("hands envelopes and breadcrumbs over and keeps neither", async () => {
    calls.length = 0;
    Sentry.addBreadcrumb({ category: "navigation", data: { from: "/", to: "/#dictionary" } });
    Sentry.addBreadcrumb({ category: "fetch", data: { url: "quillorbant://localhost/logo.svg" } });
    Sentry.captureException(new Error("page failure"));
    await Sentry.flush(2000);

    const envelopes = calls.filter((c) => c.command === "crash:envelope").map((c) => c.args.envelope as string);
    expect(envelopes).toHaveLength(1);
    const [, itemHeader, payload] = envelopes[0].split("\n");
    expect(JSON.parse(itemHeader).type).toBe("event");
    const event = JSON.parse(payload);
    expect(event.exception.values[0].value).toBe("page failure");
    expect(event.breadcrumbs ?? []).toEqual([]);

    const crumbs = calls.filter((c) => c.command === "crash:breadcrumb").map((c) => c.args.breadcrumb as Sentry.Breadcrumb);
    expect(crumbs.map((c) => c.category)).toEqual(["navigation", "sentry.event"]);
    expect(envelopes.some((e) => e.includes('"type":"session"'))).toBe(false);
  });
});
