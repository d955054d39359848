// Every component test starts from a bare document, without a bridge, with the console captured so that a
// test can assert on what a view logs. Tests that run under node have no document to reset.
import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import { removeFakeBridge } from "./fakeBridge";

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  if (typeof document === "undefined") return;
  cleanup();
  removeFakeBridge();
  document.documentElement.removeAttribute("data-theme");
  document.documentElement.removeAttribute("style");
});
