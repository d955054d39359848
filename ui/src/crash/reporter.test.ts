import { afterAll, describe, expect, it } from "vitest";
import * as Sentry from "@sentry/browser";
import { elementPath, handedOver, isOwnTraffic, makeForwarder, startReporter, type Bridge } from "./reporter";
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

describe("click and key breadcrumbs", () => {
  const element = (html: string, selector: string) => {
    document.body.innerHTML = html;
    return document.querySelector(selector);
  };

  it.each([
    [`<div class="dictionary-list"><button class="dictionary-item__remove btn" aria-label="Remove Zorblatt"
       title="Zorblatt" id="word-Zorblatt" name="Zorblatt">x</button></div>`, "button",
     "body > div.dictionary-list > button.dictionary-item__remove.btn"],
    [`<ul role="listbox"><li role="option" class="mic-option Desk-Mic-2" data-name="Desk Mic">Desk Mic</li></ul>`, "li",
     `body > ul[role="listbox"] > li.mic-option[role="option"]`],
    [`<textarea class="dashboard-item__editor" placeholder="meet at noon">meet at noon</textarea>`, "textarea",
     "body > textarea.dashboard-item__editor"],
    [`<span role="Remove Zorblatt" class="a b:c">x</span>`, "span", "body > span.a"],
  ])("%s is described as %s", (html, selector, path) => {
    expect(elementPath(element(html, selector))).toBe(path);
  });

  it("keep nothing of the SDK's description and drop one without an element", () => {
    const button = element(`<button class="btn" aria-label="Remove Zorblatt">x</button>`, "button")!;
    const crumb = { category: "ui.click", message: `body > button.btn[aria-label="Remove Zorblatt"]`,
                    data: { "ui.component_name": "Zorblatt" }, timestamp: 1 };
    expect(handedOver(crumb, { event: { target: button } })).toEqual(
      { category: "ui.click", level: undefined, timestamp: 1, message: "body > button.btn" });
    expect(handedOver(crumb, {})).toBeNull();
    const logged = { category: "console", message: "[App] x" };
    expect(handedOver(logged)).toEqual(logged);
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

  it("hands a click over without the clicked element's labels", () => {
    document.body.innerHTML =
      `<div class="dictionary-list"><button class="btn" aria-label="Remove Zorblatt">x</button></div>`;
    document.querySelector("button")!.click();
    const clicks = calls.filter(
      (c) => c.command === "crash:breadcrumb" && (c.args.breadcrumb as Sentry.Breadcrumb).category === "ui.click",
    );
    expect(clicks.map((c) => c.args.breadcrumb)).toEqual([
      expect.objectContaining({ message: "body > div.dictionary-list > button.btn" }),
    ]);
    expect(JSON.stringify(clicks)).not.toContain("Zorblatt");
  });
});
