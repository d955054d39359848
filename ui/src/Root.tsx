// Which view a window shows. Each view is a chunk of its own: the two pages share one web process, whose one
// thread would otherwise run the whole front end twice before either window could paint.
import type { ComponentType } from "react";

export type View = "main" | "overlay";

export const OVERLAY_LABEL = "overlay";

/** The overlay window shows the overlay view; every other window the main-window shell. */
export function viewFor(label: string): View {
  return label === OVERLAY_LABEL ? "overlay" : "main";
}

/** The root component of a view, with only its own code loaded. */
export function loadView(view: View): Promise<ComponentType> {
  return view === "overlay"
    ? import("./overlay/Overlay").then((module) => module.Overlay)
    : import("./main/MainRoot").then((module) => module.MainRoot);
}
