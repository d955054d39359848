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
    { label: "main", view: ".app-loading", theme: "dark", htmlClass: null, bodyClass: null },
    { label: "overlay", view: ".overlay-root", theme: null, htmlClass: "overlay-shell", bodyClass: "overlay-window" },
    // Only the overlay is special: any other window gets the main-window shell.
    { label: "preview", view: ".app-loading", theme: "dark", htmlClass: null, bodyClass: null },
    { label: "Overlay", view: ".app-loading", theme: "dark", htmlClass: null, bodyClass: null },
  ])("window $label shows $view", async ({ label, view, theme, htmlClass, bodyClass }) => {
    installFakeBridge({ label });
    document.body.innerHTML = '<div id="root"></div>';

    await act(async () => {
      root = await boot();
    });

    const container = document.getElementById("root")!;
    expect(container.children).toHaveLength(1);
    expect(container.firstElementChild!.matches(view)).toBe(true);
    expect(document.documentElement.getAttribute("data-theme")).toBe(theme);
    expect(document.documentElement.getAttribute("class")).toBe(htmlClass);
    expect(document.body.getAttribute("class")).toBe(bodyClass);
  });

  it("refuses to start outside the application, rendering nothing", () => {
    document.body.innerHTML = '<div id="root"></div>';
    expect(() => boot()).toThrow(/__QUILLORBANT__/);
    expect(document.getElementById("root")!.childNodes).toHaveLength(0);
  });
});
