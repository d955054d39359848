import { windowLabel } from "./bridge";

export const OVERLAY_LABEL = "overlay";

type View = "main" | "overlay";

/** The overlay window shows the overlay view; every other window the main-window shell. */
export function viewFor(label: string): View {
  return label === OVERLAY_LABEL ? "overlay" : "main";
}

export function Root() {
  return <PendingView view={viewFor(windowLabel())} />;
}

// Holds the place of the overlay view and of the main-window shell until they
// are built: an empty root marked with the view this window shows.
function PendingView({ view }: { view: View }) {
  return <div data-label={view} />;
}
