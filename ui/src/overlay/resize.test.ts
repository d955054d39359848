import { describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../testing/fakeBridge";
import { centreShift, OVERLAY_SIZE_DEFAULT, OVERLAY_SIZE_MINI, OVERLAY_SIZE_TOAST, positionAtDefaultWidth, resizeOverlayKeepingCentre } from "./resize";

function overlayAt(scale: number, logical: { width: number; height: number }, x = 1000, y = 40) {
  const fake = installFakeBridge({ label: "overlay" });
  Object.assign(fake.window.state, {
    scaleFactor: scale,
    innerSize: { width: Math.round(logical.width * scale), height: Math.round(logical.height * scale) },
    outerPosition: { x, y },
  });
  return fake.window.state;
}

describe("resizeOverlayKeepingCentre", () => {
  it.each([
    { from: OVERLAY_SIZE_DEFAULT, to: OVERLAY_SIZE_MINI, scale: 1, x: 1036 },
    { from: OVERLAY_SIZE_DEFAULT, to: OVERLAY_SIZE_MINI, scale: 2, x: 1072 },
    { from: OVERLAY_SIZE_DEFAULT, to: OVERLAY_SIZE_MINI, scale: 1.25, x: 1045 },
    { from: OVERLAY_SIZE_MINI, to: OVERLAY_SIZE_TOAST, scale: 1, x: 910 },
    { from: OVERLAY_SIZE_MINI, to: OVERLAY_SIZE_TOAST, scale: 1.5, x: 865 },
    { from: OVERLAY_SIZE_DEFAULT, to: OVERLAY_SIZE_TOAST, scale: 1, x: 946 },
  ])("$from.width → $to.width at scale $scale keeps the centre and the top edge", async ({ from, to, scale, x }) => {
    const state = overlayAt(scale, from);
    await resizeOverlayKeepingCentre(to);
    expect(state.innerSize).toEqual({ width: Math.round(to.width * scale), height: Math.round(to.height * scale) });
    expect(state.outerPosition).toEqual({ x, y: 40 });
  });

  it("rounds a half shift towards positive infinity", () => {
    expect([centreShift(57, 56, 1), centreShift(55, 56, 1)]).toEqual([1, 0]);
  });

  it("leaves a window alone whose rounded logical size is the target", async () => {
    const fake = installFakeBridge({ label: "overlay" });
    Object.assign(fake.window.state, { scaleFactor: 1.1, innerSize: { width: 62, height: 35 }, outerPosition: { x: 7, y: 9 } });
    await resizeOverlayKeepingCentre(OVERLAY_SIZE_MINI);
    expect(fake.window.state).toMatchObject({ innerSize: { width: 62, height: 35 }, outerPosition: { x: 7, y: 9 } });
  });

  it("lets only the newer of two overlapping resizes move the window", async () => {
    const state = overlayAt(1, OVERLAY_SIZE_DEFAULT);
    const older = resizeOverlayKeepingCentre(OVERLAY_SIZE_TOAST);
    const newer = resizeOverlayKeepingCentre(OVERLAY_SIZE_MINI);
    await Promise.all([older, newer]);
    expect(state.innerSize).toEqual({ width: 56, height: 32 });
    expect(state.outerPosition).toEqual({ x: 1036, y: 40 });
  });

  it("ends where a window operation fails", async () => {
    const state = overlayAt(1, OVERLAY_SIZE_DEFAULT);
    (window.__QUILLORBANT__ as FakeBridge).window.failures.set("setSize", "window:set_size failed");
    await expect(resizeOverlayKeepingCentre(OVERLAY_SIZE_MINI)).rejects.toBe("window:set_size failed");
    expect(state.outerPosition).toEqual({ x: 1000, y: 40 });
  });
});

describe("positionAtDefaultWidth", () => {
  it.each([
    { size: OVERLAY_SIZE_MINI, scale: 1, x: 1036, saved: 1000 },
    { size: OVERLAY_SIZE_MINI, scale: 2, x: 1072, saved: 1000 },
    { size: OVERLAY_SIZE_TOAST, scale: 1, x: 946, saved: 1000 },
    { size: OVERLAY_SIZE_DEFAULT, scale: 1, x: 1000, saved: 1000 },
  ])("a $size.width-wide window at x $x (scale $scale) is stored at $saved", async ({ size, scale, x, saved }) => {
    overlayAt(scale, size);
    await expect(positionAtDefaultWidth({ x, y: 40 })).resolves.toEqual({ x: saved, y: 40 });
  });
});
