// What the overlay draws, told to the core: a desktop without a compositing manager shows a transparent window
// as black, so the core cuts the window to these rounded rectangles. Reported after every render, every size
// change of the pill or the toast (their transitions included) and every resize of the window; nothing polls.
import { useLayoutEffect, useRef, type RefObject } from "react";
import { invoke } from "../bridge";
import type { DrawnRect } from "../types";

const DRAWN = ".overlay-pill, .overlay-toast";

/** The rounded rectangles of the pill and the toast inside `root`, in the window's logical pixels. */
export function drawnRects(root: HTMLElement): DrawnRect[] {
  return [...root.querySelectorAll<HTMLElement>(DRAWN)].map((element) => {
    const box = element.getBoundingClientRect();
    const radius = Number.parseFloat(getComputedStyle(element).borderTopLeftRadius) || 0;
    return { x: box.left, y: box.top, width: box.width, height: box.height, radius };
  });
}

/** Keeps the core's copy of the shape under `root` current; each new shape is sent once. */
export function useDrawnShape(root: RefObject<HTMLElement | null>): void {
  const sent = useRef("");
  const observer = useRef<ResizeObserver | null>(null);
  const report = useRef(() => {});
  report.current = () => {
    if (!root.current) return;
    const rects = drawnRects(root.current);
    const text = JSON.stringify(rects);
    if (text === sent.current) return;
    sent.current = text;
    invoke("set_overlay_shape", { rects }).catch((error: unknown) =>
      console.error("[Overlay] set_overlay_shape failed:", error),
    );
  };

  useLayoutEffect(() => {
    const onResize = () => report.current();
    window.addEventListener("resize", onResize);
    if (typeof ResizeObserver !== "undefined") observer.current = new ResizeObserver(onResize);
    return () => {
      window.removeEventListener("resize", onResize);
      observer.current?.disconnect();
      observer.current = null;
    };
  }, []);

  // After every render: the looks change the pill's classes and the toast comes and goes.
  useLayoutEffect(() => {
    report.current();
    const watching = observer.current;
    if (!watching || !root.current) return;
    watching.disconnect();
    root.current.querySelectorAll(DRAWN).forEach((element) => watching.observe(element));
  });
}
