// Entry of the injected reporter bundle; the plug-in writes its debug switch in place of the placeholder.
import { startReporter, type Bridge } from "./reporter";

declare const __DEBUG__: boolean;

startReporter((window as unknown as { __QUILLORBANT__?: Bridge }).__QUILLORBANT__, __DEBUG__);
