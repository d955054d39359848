import { currentWindow } from "../bridge";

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

/** Resizes the overlay to `target` keeping its horizontal centre and top edge; a newer call cancels an older one. */
export async function resizeOverlayKeepingCentre(target: Size): Promise<void> {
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
  const shift = centreShift(width, target.width, scale);
  await currentWindow.setSize(target);
  if (current()) await currentWindow.setPosition({ x: outer.x + shift, y: outer.y });
}

/**
 * The position to store for a window at `position`: where the window would stand at its defined width with the
 * same centre. The native side places the overlay at that width before the view resizes it, so storing the
 * current corner of a narrower window would move it sideways at every start.
 */
export async function positionAtDefaultWidth(position: { x: number; y: number }): Promise<{ x: number; y: number }> {
  const scale = await currentWindow.scaleFactor();
  const inner = await currentWindow.innerSize();
  return { x: position.x - centreShift(OVERLAY_SIZE_DEFAULT.width, inner.width / scale, scale), y: position.y };
}
