import { useCallback, useEffect, useLayoutEffect, useRef, useState, type MouseEvent } from "react";
import { currentWindow, emit, getWindow, invoke } from "../bridge";
import { useEvent } from "../useSubscription";
import { MicIcon } from "./MicIcon";
import { useDrawnShape } from "./drawnShape";
import { describeNotSaved } from "./notSaved";
import { describeRecordingError, type RecordingErrorView } from "./recordingError";
import { useOverlayColors } from "./overlayColors";
import {
  OVERLAY_SIZE_DEFAULT,
  OVERLAY_SIZE_MINI,
  OVERLAY_SIZE_TOAST,
  resizeOverlayKeepingCentre,
} from "./resize";
import { useRecording, type RecordingState } from "./useRecording";
import { useUserMove } from "./userMove";
import { WaveBars } from "./WaveBars";
import "./overlay.css";

export const BRANDED_IDLE_MS = 15_000;
export const DRAG_THRESHOLD_PX = 8;
export const TOAST_HIDE_MS = 8000;

type IdleLook = "mini" | "branded";

interface DragStart {
  x: number;
  y: number;
  dragging: boolean;
  active: boolean;
}

// A click in the error look starts again, which clears it.
const CLICKABLE: RecordingState[] = ["recording", "idle", "filtered", "error"];

function useListener<K extends keyof WindowEventMap>(
  target: Document | HTMLElement | Window,
  type: K,
  handler: (event: WindowEventMap[K]) => void,
) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    const listener = (event: Event) => latest.current(event as WindowEventMap[K]);
    target.addEventListener(type, listener);
    return () => target.removeEventListener(type, listener);
  }, [target, type]);
}

/** Brings up the main window and asks it for a settings tab. */
async function openSettingsTab(tab: string): Promise<void> {
  const main = await getWindow("main");
  if (!main) return;
  await main.show();
  await main.focus();
  await emit("app:open_settings", { tab });
}

function PillContent({ look, errorLabel }: { look: RecordingState | IdleLook; errorLabel: string }) {
  switch (look) {
    case "mini":
      return <MicIcon />;
    case "branded":
      return (
        <>
          <span className="overlay-idle-dot" />
          <span className="overlay-brand">Quillorbant</span>
        </>
      );
    case "recording":
      return (
        <>
          <span className="overlay-rec-dot" />
          <WaveBars active />
        </>
      );
    case "processing":
      return (
        <>
          <span className="overlay-idle-dot" />
          <span className="overlay-processing-label">Processing…</span>
        </>
      );
    case "filtered":
      return <span className="overlay-idle-dot" />;
    case "error":
      return <span className="overlay-processing-label">{errorLabel}</span>;
  }
}

function pillClasses(look: RecordingState | IdleLook, micHover: boolean): string {
  const classes = ["overlay-pill"];
  if (look === "mini") classes.push("overlay-pill--mini");
  if (look === "mini" && micHover) classes.push("overlay-pill--mic");
  if (look === "filtered") classes.push("overlay-pill--filtered");
  if (look === "error") classes.push("overlay-pill--error");
  if (look !== "processing") {
    classes.push("overlay-pill--clickable");
  }
  return classes.join(" ");
}

function tooltip(look: RecordingState | IdleLook): string | undefined {
  if (look === "mini" || look === "branded" || look === "error") return "Click to record";
  if (look === "recording") return "Click to stop";
  return undefined;
}

export function Overlay() {
  const [toast, setToast] = useState<RecordingErrorView | null>(null);
  const toastVisible = toast !== null;
  const [idleLook, setIdleLook] = useState<IdleLook>("mini");
  const [micHover, setMicHover] = useState(false);
  const brandedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const previousState = useRef<RecordingState>("idle");
  const dragStart = useRef<DragStart | null>(null);
  const startUserMove = useUserMove();
  const rootRef = useRef<HTMLDivElement>(null);
  // Logical pixels by which the pill is drawn right of the window's centre while the toast's window has been
  // moved onto the work area: the pill stays where it was and the toast opens to the side with room.
  const [pillShift, setPillShift] = useState(0);
  useDrawnShape(rootRef);

  const showToast = useCallback((message: string) => setToast(describeRecordingError(message)), []);
  const hideToast = useCallback(() => setToast(null), []);
  const { state, lastError, toggleRecording } = useRecording({ onErrorToast: showToast });
  // Pasted, so no error for the pill: the toast alone tells that it was not stored.
  useEvent("transcription:complete", ({ payload }) => {
    if (payload.pasted && payload.save_error) setToast(describeNotSaved(payload.save_error));
  });
  useOverlayColors();

  const look = state === "idle" ? idleLook : state;
  const mini = look === "mini";
  const miniRef = useRef(mini);
  miniRef.current = mini;

  const cancelBranded = () => {
    if (brandedTimer.current !== null) clearTimeout(brandedTimer.current);
    brandedTimer.current = null;
  };

  useLayoutEffect(() => {
    const previous = previousState.current;
    previousState.current = state;
    if (state === "recording" || state === "processing") {
      cancelBranded();
    } else if (state === "idle" && (previous === "processing" || previous === "filtered" || previous === "error")) {
      cancelBranded();
      setIdleLook("branded");
      brandedTimer.current = setTimeout(() => {
        brandedTimer.current = null;
        setIdleLook("mini");
      }, BRANDED_IDLE_MS);
    }
  }, [state]);

  useEffect(() => cancelBranded, []);

  useEffect(() => {
    const size = toastVisible ? OVERLAY_SIZE_TOAST : mini ? OVERLAY_SIZE_MINI : OVERLAY_SIZE_DEFAULT;
    const workArea = toastVisible ? () => invoke("overlay_work_area") : undefined;
    // A failed window operation only ends that resize; nothing to report.
    resizeOverlayKeepingCentre(size, workArea)
      .then((offset) => offset !== undefined && setPillShift(offset))
      .catch(() => {});
  }, [toastVisible, mini]);

  useEffect(() => {
    if (!mini) setMicHover(false);
  }, [mini]);
  useEvent("overlay:hover", () => miniRef.current && setMicHover(true), mini);
  useEvent("overlay:unhover", () => setMicHover(false), mini);

  useEffect(() => {
    if (!toastVisible) return;
    const timer = setTimeout(hideToast, TOAST_HIDE_MS);
    return () => clearTimeout(timer);
  }, [toastVisible, hideToast]);

  // The core keeps the overlay shown while the toast is up, also when the user has hidden it, and hides it
  // again when the toast goes. Told at mount too, so that a reloaded page never leaves it held.
  useEffect(() => {
    invoke("set_overlay_toast_visible", { visible: toastVisible }).catch((error: unknown) =>
      console.error("[Overlay] set_overlay_toast_visible failed:", error),
    );
  }, [toastVisible]);

  useListener(document, "contextmenu", (event) => {
    event.preventDefault();
    event.stopPropagation();
    invoke("show_overlay_context_menu").catch((error: unknown) => console.error(error));
  });

  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== 0 || event.ctrlKey || state === "processing") return;
    dragStart.current = { x: event.clientX, y: event.clientY, dragging: false, active: true };
  };

  // A press released anywhere, a pointer that leaves the window without a button held, and a window that loses
  // the focus all end the press: a later move must never start a drag with no button down.
  const disarm = () => {
    if (dragStart.current) dragStart.current.active = false;
  };
  useListener(document, "mouseup", disarm);
  useListener(document.documentElement, "mouseleave", disarm);
  useListener(window, "blur", disarm);

  // On the document: a pointer held down that has left the small window reaches the page, but not the view's
  // elements.
  useListener(document, "mousemove", (event) => {
    const start = dragStart.current;
    if (!start?.active || start.dragging) return;
    if (Math.hypot(event.clientX - start.x, event.clientY - start.y) < DRAG_THRESHOLD_PX) return;
    start.dragging = true;
    startUserMove();
  });

  const onClick = (event: MouseEvent) => {
    event.preventDefault();
    event.stopPropagation();
    const wasDrag = dragStart.current?.dragging ?? false;
    dragStart.current = null;
    if (!wasDrag && CLICKABLE.includes(state)) void toggleRecording();
  };

  const openFix = (tab: string) => {
    hideToast();
    openSettingsTab(tab).catch((error: unknown) => console.error("[Overlay] openSettingsTab failed:", error));
  };

  const rootClasses = ["overlay-root"];
  if (toastVisible) rootClasses.push("overlay-root--toast");
  if (mini) rootClasses.push("overlay-root--mini");

  return (
    <div className={rootClasses.join(" ")} ref={rootRef}>
      {toast && (
        <div className="overlay-toast" onMouseEnter={() => currentWindow.focus().catch(() => {})}>
          <button
            type="button"
            className="overlay-toast__close"
            aria-label="Dismiss"
            onClick={hideToast}
          >
            ×
          </button>
          <div className="overlay-toast__title">{toast.title}</div>
          <div className="overlay-toast__body" title={toast.body}>
            {toast.body}
          </div>
          {toast.action && (
            <button type="button" className="overlay-toast__btn" onClick={() => openFix(toast.action!.tab)}>
              {toast.action.label}
            </button>
          )}
        </div>
      )}
      <div
        className={pillClasses(look, micHover)}
        title={tooltip(look)}
        style={pillShift ? { transform: `translateX(${pillShift}px)` } : undefined}
        onMouseDown={onMouseDown}
        onClick={onClick}
      >
        <PillContent look={look} errorLabel={describeRecordingError(lastError ?? "").pill} />
      </div>
    </div>
  );
}
