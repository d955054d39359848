// Stand-in for the front end's bundle while ui/ is not part of the build: boots by window label and
// renders an empty root marked with it.
const label = window.__QUILLORBANT__ ? window.__QUILLORBANT__.label : "main";
const root = document.getElementById("root");
if (label === "overlay") {
  document.documentElement.classList.add("overlay-shell");
  document.body.classList.add("overlay-window");
} else {
  document.documentElement.setAttribute("data-theme", "dark");
}
root.setAttribute("data-label", label);
