import { useEffect, useState } from "react";

const visibleNow = () => document.visibilityState !== "hidden";

/**
 * Whether the page's window is on screen. The web view reports a hidden or closed window as a hidden
 * document, so a view can let its timers rest while nobody can see what they would refresh.
 */
export function usePageVisible(): boolean {
  const [visible, setVisible] = useState(visibleNow);
  useEffect(() => {
    const update = () => setVisible(visibleNow());
    document.addEventListener("visibilitychange", update);
    update();
    return () => document.removeEventListener("visibilitychange", update);
  }, []);
  return visible;
}
