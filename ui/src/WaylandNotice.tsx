import { useEffect, useState } from "react";
import { invoke } from "./bridge";
import "./WaylandNotice.css";

/**
 * Whether the program runs in a Wayland session, through XWayland: there the hotkey sees keys and the paste
 * reaches a window only while an X11 application has the focus. False until the core has answered.
 */
export function useWaylandSession(): boolean {
  const [wayland, setWayland] = useState(false);
  useEffect(() => {
    let live = true;
    invoke("get_display_session").then(
      (session) => live && setWayland(session.wayland),
      (error: unknown) => console.error("[WaylandNotice] get_display_session failed:", error),
    );
    return () => {
      live = false;
    };
  }, []);
  return wayland;
}

/** The notice, said where the user looks for what works (nothing on X11); the view asks for the session. */
export function WaylandNoticeCard() {
  return (
    <div className="wayland-notice" role="note">
      <strong className="wayland-notice__title">Wayland session: X11 applications only</strong>
      <p className="wayland-notice__text">
        Quillorbant runs here through XWayland. The Ctrl + Alt hotkey and the paste work while
        an X11 application has the focus (such as xterm, or a program started with GDK_BACKEND=x11); native
        Wayland applications see neither. For the full feature, sign in to an X11 session (on the login screen,
        for example “GNOME on Xorg”).
      </p>
    </div>
  );
}
