// Entry of the reporter bundle, which the page's watcher loads; the plug-in writes its debug switch in place
// of the placeholder. It takes over from the watcher, once: without one, or after another took over, it does
// nothing.
import { startReporter } from "./reporter";
import { WATCHER, type Watcher } from "./watcher";

declare const __DEBUG__: boolean;

const watcher = (window as unknown as Record<string, Watcher | undefined>)[WATCHER];
const held = watcher?.takeErrors();
if (watcher && held) startReporter(watcher.forwarder, __DEBUG__, held);
