// The user's drag of the pill, and the one place the overlay's position is stored. A drag runs from the window
// move the view asks for until the view sees the button released (a release, or a motion with no button held:
// the window manager may keep the release to itself). Its end stores where the window then stands; no other move
// is stored, so the core's placing (a reset to the top centre, the start-up position) and the view's own resizes
// leave the stored position alone.
import { useCallback, useEffect, useRef } from "react";
import { currentWindow, invoke } from "../bridge";
import { positionAtDefaultWidth } from "./resize";

async function storePosition(): Promise<void> {
  const at = await positionAtDefaultWidth(await currentWindow.outerPosition());
  await invoke("save_overlay_position", at);
}

/** Returns the function that starts a drag of the window; its end, seen on the document, stores the position. */
export function useUserMove(): () => void {
  const dragging = useRef(false);

  useEffect(() => {
    const end = (event: MouseEvent) => {
      if (!dragging.current || (event.type === "mousemove" && event.buttons !== 0)) return;
      dragging.current = false;
      storePosition().catch((error: unknown) => console.error(error));
    };
    document.addEventListener("mouseup", end);
    document.addEventListener("mousemove", end);
    return () => {
      document.removeEventListener("mouseup", end);
      document.removeEventListener("mousemove", end);
    };
  }, []);

  return useCallback(() => {
    dragging.current = true;
    currentWindow.startDragging().catch((error: unknown) => {
      dragging.current = false;
      console.error(error);
    });
  }, []);
}
