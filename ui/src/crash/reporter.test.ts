import { afterAll, describe, expect, it } from "vitest";
import * as Sentry from "@sentry/browser";
import { isOwnTraffic, makeForwarder, startReporter, type Bridge } from "./reporter";
import { expectLogged } from "../testing/console";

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

describe("the shell's own traffic", () => {
  it.each([
    [{ category: "fetch", data: { url: "quillorbant://localhost/logo.svg" } }, true],
    [{ category: "xhr", data: { url: "/assets/index.js" } }, true],
    [{ category: "console", message: "[bridge] overlay:hover handler failed:" }, true],
    [{ category: "fetch", data: { url: "https://elsewhere.invalid/x" } }, false],
    [{ category: "fetch", data: { url: "//elsewhere.invalid/x" } }, false],
    [{ category: "console", message: "[Settings] Failed to save:" }, false],
    [{ category: "ui.click", message: "button.btn" }, false],
  ])("%j is own traffic: %s", (crumb, own) => {
    expect(isOwnTraffic(crumb)).toBe(own);
  });
});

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
  startReporter(bridge, false);
  afterAll(() => Sentry.close());

  it("hands envelopes and breadcrumbs over and keeps neither", async () => {
    console.log("[note] before the error");
    console.error("[bridge] event handler failed:", "x");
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
    expect(crumbs.some((c) => c.message === "[note] before the error")).toBe(true);
    expect(crumbs.some((c) => String(c.message).startsWith("[bridge]"))).toBe(false);
    expect(envelopes.some((e) => e.includes('"type":"session"'))).toBe(false);
    expectLogged("error", "[bridge] event handler failed:", "x");
  });
});
