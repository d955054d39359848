// Entry of the watcher the crash-report plug-in injects into every page ahead of the page's own scripts.
import type { Bridge } from "./forward";
import { REPORTER_PATH, WATCHER, addScript, watchPage } from "./watcher";

const page = window as unknown as { __QUILLORBANT__?: Bridge } & Record<string, unknown>;
const bridge = page.__QUILLORBANT__;
if (bridge) page[WATCHER] = watchPage(window, bridge, () => addScript(document, REPORTER_PATH));
