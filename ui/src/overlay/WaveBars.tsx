import { useEffect, useRef } from "react";

const BARS = 4;
const MIN_PX = 3;
const MAX_PX = 14;

/** Height of bar `i` at `t` seconds: a swing between 3 and 14 px, each bar a quarter period ahead. */
export function barHeight(i: number, t: number): number {
  const phase = (i * 2 * Math.PI) / BARS;
  return MIN_PX + ((Math.sin(4 * t + phase) + 1) / 2) * (MAX_PX - MIN_PX);
}

export function WaveBars({ active }: { active: boolean }) {
  const bars = useRef<(HTMLDivElement | null)[]>([]);

  useEffect(() => {
    const elements = bars.current;
    const setHeights = (height: (i: number) => number) =>
      elements.forEach((bar, i) => {
        if (bar) bar.style.height = `${height(i)}px`;
      });
    if (!active) {
      setHeights(() => MIN_PX);
      return;
    }
    let origin: number | null = null;
    let frame = 0;
    const step = (now: number) => {
      origin ??= now;
      const t = (now - origin) / 1000;
      setHeights((i) => barHeight(i, t));
      frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => {
      cancelAnimationFrame(frame);
      setHeights(() => MIN_PX);
    };
  }, [active]);

  return (
    <div className="wave-bars">
      {Array.from({ length: BARS }, (_, i) => (
        <div
          key={i}
          className="wave-bar"
          ref={(element) => {
            bars.current[i] = element;
          }}
          style={{ height: `${MIN_PX}px` }}
        />
      ))}
    </div>
  );
}
