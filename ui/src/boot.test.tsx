import { act } from "@testing-library/react";
import type { Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { boot } from "./boot";
import { installFakeBridge, removeFakeBridge } from "./testing/fakeBridge";

let root: Root | null = null;

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  removeFakeBridge();
  document.documentElement.removeAttribute("class");
  document.documentElement.removeAttribute("data-theme");
  document.body.removeAttribute("class");
  document.body.innerHTML = "";
});

describe("boot", () => {
  it.each([
    { label: "main", view: "main", theme: "dark", htmlClass: null, bodyClass: null },
    { label: "overlay", view: "overlay", theme: null, htmlClass: "overlay-shell", bodyClass: "overlay-window" },
    // Only the overlay is special: any other window gets the main-window shell.
    { label: "preview", view: "main", theme: "dark", htmlClass: null, bodyClass: null },
    { label: "Overlay", view: "main", theme: "dark", htmlClass: null, bodyClass: null },
  ])("window $label shows the $view view", async ({ label, view, theme, htmlClass, bodyClass }) => {
    const fake = installFakeBridge({ label });
    document.body.innerHTML = '<div id="root"></div>';

    await act(async () => {
      root = boot();
    });

    const container = document.getElementById("root")!;
    expect(container.children).toHaveLength(1);
    expect(container.firstElementChild!.getAttribute("data-label")).toBe(view);
    expect(container.firstElementChild!.childNodes).toHaveLength(0);
    expect(document.documentElement.getAttribute("data-theme")).toBe(theme);
    expect(document.documentElement.getAttribute("class")).toBe(htmlClass);
    expect(document.body.getAttribute("class")).toBe(bodyClass);
    expect(fake.calls).toEqual([]);
  });

  it("refuses to start outside the application, rendering nothing", () => {
    document.body.innerHTML = '<div id="root"></div>';
    expect(() => boot()).toThrow(/__QUILLORBANT__/);
    expect(document.getElementById("root")!.childNodes).toHaveLength(0);
  });
});
