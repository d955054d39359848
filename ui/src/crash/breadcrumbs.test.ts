import { describe, expect, it } from "vitest";
import { consoleBreadcrumb, elementPath, isOwnTraffic, uiBreadcrumb } from "./breadcrumbs";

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

describe("a console call", () => {
  it.each([
    ["log", ["[note] x", 3], { level: "log", message: "[note] x 3", data: { arguments: ["[note] x", 3], logger: "console" } }],
    ["warn", ["careful"], { level: "warning", message: "careful" }],
    ["trace", ["here"], { level: "log", message: "here" }],
    ["assert", [false, "broken", 2], { level: "log", message: "Assertion failed: broken 2", data: { arguments: ["broken", 2], logger: "console" } }],
    ["assert", [false], { level: "log", message: "Assertion failed" }],
    ["assert", [true, "fine"], null],
  ] as const)("console.%s(%j) is the breadcrumb %j", (level, args, crumb) => {
    const made = consoleBreadcrumb(level, [...args], 1234);
    expect(made).toEqual(crumb && expect.objectContaining({ category: "console", timestamp: 1234, ...crumb }));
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

  it("name a click by its element and a key press only in a text field", () => {
    const on = (type: string, target: EventTarget) => {
      const event = new Event(type);
      Object.defineProperty(event, "target", { value: target });
      return uiBreadcrumb(event, 7);
    };
    const button = element(`<button class="btn" aria-label="Remove Zorblatt">x</button>`, "button")!;
    expect(on("click", button)).toEqual({ category: "ui.click", timestamp: 7, message: "body > button.btn" });
    expect(on("keypress", button)).toBeNull();
    const field = element(`<input class="dictionary-input" value="Zorblatt">`, "input")!;
    expect(on("keypress", field)).toEqual({ category: "ui.input", timestamp: 7, message: "body > input.dictionary-input" });
    expect(on("click", window)).toBeNull();
  });
});
