import { currentWindow } from "../bridge";
import type { ScreenFrame } from "../types";

export interface Size {
  width: number;
  height: number;
}

export const OVERLAY_SIZE_DEFAULT: Size = { width: 128, height: 40 };
export const OVERLAY_SIZE_MINI: Size = { width: 56, height: 32 };
export const OVERLAY_SIZE_TOAST: Size = { width: 236, height: 180 };

/** Physical pixels by which a window `from` logical pixels wide moves right to keep its centre at `to` wide. */
export function centreShift(from: number, to: number, scale: number): number {
  // Halves towards positive infinity.
  return Math.floor(((from - to) / 2) * scale + 0.5);
}

let resizeGeneration = 0;
// Physical pixels by which the pill's centre lies right of its window's centre: not 0 only while a window moved
// onto the work area (the toast's) holds the pill away from the middle.
let pillOffset = 0;

/** The window `frame` moved the least way that puts it wholly on `area` (its top-left corner first). */
export function fitInto(area: ScreenFrame, frame: ScreenFrame): { x: number; y: number } {
  const fit = (at: number, size: number, start: number, length: number) =>
    Math.max(start, Math.min(at, start + length - size));
  return { x: fit(frame.x, frame.width, area.x, area.width), y: fit(frame.y, frame.height, area.y, area.height) };
}

/**
 * Resizes the overlay to `target` keeping the pill's horizontal centre and the top edge; a newer call cancels an
 * older one. With `workArea` the window is then moved onto that area, and the pill stays where it was inside
 * it. Resolves to the pill's offset from the window's centre in logical pixels once this call has moved the
 * window, else to undefined.
 */
export async function resizeOverlayKeepingCentre(
  target: Size,
  workArea?: () => Promise<ScreenFrame>,
): Promise<number | undefined> {
  const generation = ++resizeGeneration;
  const current = () => generation === resizeGeneration;
  const scale = await currentWindow.scaleFactor();
  if (!current()) return;
  const inner = await currentWindow.innerSize();
  if (!current()) return;
  const width = inner.width / scale;
  const height = inner.height / scale;
  if (Math.round(width) === target.width && Math.round(height) === target.height) return;
  const outer = await currentWindow.outerPosition();
  if (!current()) return;
  let at = { x: outer.x + centreShift(width, target.width, scale) + pillOffset, y: outer.y };
  const centred = at.x;
  if (workArea) {
    const area = await workArea();
    if (!current()) return;
    at = fitInto(area, { ...at, width: Math.round(target.width * scale), height: Math.round(target.height * scale) });
  }
  await currentWindow.setSize(target);
  if (!current()) return;
  await currentWindow.setPosition(at);
  pillOffset = centred - at.x;
  return pillOffset / scale;
}

/**
 * The position to store for a window at `position`: where the window would stand at its defined width centred
 * on the pill. The native side places the overlay at that width before the view resizes it, so storing the
 * current corner of a narrower window would move it sideways at every start.
 */
export async function positionAtDefaultWidth(position: { x: number; y: number }): Promise<{ x: number; y: number }> {
  const scale = await currentWindow.scaleFactor();
  const inner = await currentWindow.innerSize();
  const x = position.x - centreShift(OVERLAY_SIZE_DEFAULT.width, inner.width / scale, scale) + pillOffset;
  return { x, y: position.y };
}
