import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../testing/fakeBridge";
import type { PermissionStatus } from "../types";
import { PERMISSION_POLL_MS, usePermissions } from "./usePermissions";
import { expectLogged } from "../testing/console";

const status = (accessibility: boolean, microphone: boolean): PermissionStatus => ({
  accessibility,
  microphone,
  microphone_status: microphone ? "authorized" : "restricted",
  binary_path: "/usr/bin/quillorbant",
});

let fake: FakeBridge;
let answer: () => PermissionStatus;

beforeEach(() => {
  vi.useFakeTimers();
  answer = () => status(false, true);
  fake = installFakeBridge().respond("check_permissions", () => answer());
});

const checks = () => fake.callsTo("check_permissions").length;
const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

describe("usePermissions", () => {
  it("checks at once when enabled and every 2000 ms while a permission is missing, and not at all when disabled", async () => {
    const { result, rerender } = renderHook(({ enabled }) => usePermissions(enabled), { initialProps: { enabled: false } });
    await tick(3 * PERMISSION_POLL_MS);
    expect(checks()).toBe(0);

    rerender({ enabled: true });
    await tick(0);
    expect(checks()).toBe(1);
    expect(result.current.accessibilityOk).toBe(false);
    await tick(PERMISSION_POLL_MS - 1);
    expect(checks()).toBe(1);
    await tick(1);
    expect(checks()).toBe(2);

    rerender({ enabled: false });
    await tick(3 * PERMISSION_POLL_MS);
    expect(checks()).toBe(2);
  });

  it("stops polling once both are granted and starts again when a later check finds one missing", async () => {
    answer = () => status(true, true);
    const { result } = renderHook(() => usePermissions(true));
    await tick(0);
    await tick(5 * PERMISSION_POLL_MS);
    expect(checks()).toBe(1);

    answer = () => status(true, false);
    fake.window.setFocused(true);
    await tick(0);
    expect(result.current.permissions?.microphone).toBe(false);
    await tick(PERMISSION_POLL_MS);
    expect(checks()).toBe(3);
  });

  it("rests its poll while the window is hidden and takes it up again when the window is shown", async () => {
    let visibility: DocumentVisibilityState = "visible";
    const spy = vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
    const setVisibility = (next: DocumentVisibilityState) => {
      visibility = next;
      act(() => {
        document.dispatchEvent(new Event("visibilitychange"));
      });
    };
    try {
      renderHook(() => usePermissions(true));
      await tick(0);
      expect(checks()).toBe(1);
      setVisibility("hidden");
      await tick(10 * PERMISSION_POLL_MS);
      expect(checks()).toBe(1);
      setVisibility("visible");
      await tick(PERMISSION_POLL_MS);
      expect(checks()).toBe(2);
    } finally {
      spy.mockRestore();
    }
  });

  it.each([
    { trigger: "focus gained", act: () => fake.window.setFocused(true) },
    { trigger: "accessibility granted", act: () => fake.deliver("permission:accessibility_granted") },
    { trigger: "accessibility required", act: () => fake.deliver("permission:accessibility_required") },
  ])("checks on $trigger", async ({ act: trigger }) => {
    answer = () => status(true, true);
    renderHook(() => usePermissions(true));
    await tick(0);
    trigger();
    await tick(0);
    expect(checks()).toBe(2);
  });

  it("ignores losing the focus", async () => {
    answer = () => status(true, true);
    fake.window.state.focused = true;
    renderHook(() => usePermissions(true));
    await tick(0);
    fake.window.setFocused(false);
    await tick(0);
    expect(checks()).toBe(1);
  });

  it("skips a poll while a check is still in flight, and reports checking meanwhile", async () => {
    const slow = installFakeBridge();
    const { result } = renderHook(() => usePermissions(true));
    await tick(0);
    expect(result.current.checking).toBe(true);
    await tick(3 * PERMISSION_POLL_MS);
    expect(slow.callsTo("check_permissions")).toHaveLength(1);

    await act(async () => slow.pending("check_permissions")!.resolve(status(false, false)));
    expect(result.current.checking).toBe(false);
    await tick(PERMISSION_POLL_MS);
    expect(slow.callsTo("check_permissions")).toHaveLength(2);
  });

  it("keeps the last record and polling when a check fails", async () => {
    const { result } = renderHook(() => usePermissions(true));
    await tick(0);
    fake.respond("check_permissions", () => {
      throw "Accessibility check failed";
    });
    await tick(PERMISSION_POLL_MS);
    expect(result.current.permissions).toEqual(status(false, true));
    expectLogged("error", "[usePermissions] check_permissions failed:", "Accessibility check failed");
    await tick(PERMISSION_POLL_MS);
    expect(checks()).toBe(3);
  });

  it("ends its focus and event subscriptions when disabled", async () => {
    const { rerender } = renderHook(({ enabled }) => usePermissions(enabled), { initialProps: { enabled: true } });
    await tick(0);
    rerender({ enabled: false });
    await tick(0);
    expect(fake.window.focusListeners).toBe(0);
    expect(fake.listenerCount("permission:accessibility_granted") + fake.listenerCount("permission:accessibility_required")).toBe(0);
  });
});
