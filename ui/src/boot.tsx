import { StrictMode } from "react";
import { createRoot, type Root as ReactRoot } from "react-dom/client";
import { windowLabel } from "./bridge";
import { loadView, viewFor } from "./Root";

/** Marks the document for its window before the first paint. */
export function prepareDocument(label: string, doc: Document = document): void {
  if (viewFor(label) === "overlay") {
    // Transparent page, no theme: the overlay's pill draws its own colours.
    doc.documentElement.classList.add("overlay-shell");
    doc.body.classList.add("overlay-window");
  } else {
    // Dark from the first paint until the stored theme has been read.
    doc.documentElement.setAttribute("data-theme", "dark");
  }
}

/**
 * Prepares the document for the calling window and renders the view it shows into #root once the view's code
 * has loaded. Outside the application, or without #root, it throws before anything is loaded.
 */
export function boot(doc: Document = document): Promise<ReactRoot> {
  const label = windowLabel();
  prepareDocument(label, doc);
  const container = doc.getElementById("root");
  if (!container) throw new Error('the page has no element with id "root"');
  return loadView(viewFor(label)).then((View) => {
    const root = createRoot(container);
    root.render(
      <StrictMode>
        <View />
      </StrictMode>,
    );
    return root;
  });
}
