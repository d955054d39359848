// Every component test starts from a bare document, without a bridge, with the console captured so that a
// test can assert on what a view logs; an error or warning the test did not expect fails it. Tests that run
// under node have no document to reset.
import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import { unexpectedLogs } from "./console";
import { removeFakeBridge } from "./fakeBridge";

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  if (typeof document !== "undefined") {
    cleanup(); // while the console is still captured: unmounting may log too
    removeFakeBridge();
    document.documentElement.removeAttribute("data-theme");
    document.documentElement.removeAttribute("style");
  }
  const unexpected = unexpectedLogs();
  vi.restoreAllMocks();
  if (unexpected.length > 0) {
    throw new Error(`unexpected console output:\n${unexpected.join("\n")}`);
  }
});
