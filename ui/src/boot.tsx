import { StrictMode } from "react";
import { createRoot, type Root as ReactRoot } from "react-dom/client";
import { windowLabel } from "./bridge";
import { Root, viewFor } from "./Root";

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

/** Prepares the document for the calling window and renders the view it shows into #root. */
export function boot(doc: Document = document): ReactRoot {
  prepareDocument(windowLabel(), doc);
  const container = doc.getElementById("root");
  if (!container) throw new Error('the page has no element with id "root"');
  const root = createRoot(container);
  root.render(
    <StrictMode>
      <Root />
    </StrictMode>,
  );
  return root;
}
