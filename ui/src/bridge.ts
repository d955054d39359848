// The one way the views reach the core: a typed wrapper around the object that
// the native shell injects into every page before any page script runs.
import type { CommandArgs, CommandName, CommandResult, EventName, Events } from "./types";

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface LogicalSize {
  width: number;
  height: number;
}

export interface PhysicalPosition {
  x: number;
  y: number;
}

export interface NativeEvent {
  event: string;
  payload: unknown;
}

export type Unlisten = () => void;

/** Operations on the calling window. Sizes and positions are in physical pixels unless named logical. */
export interface NativeWindowOps {
  scaleFactor(): Promise<number>;
  innerSize(): Promise<PhysicalSize>;
  outerPosition(): Promise<PhysicalPosition>;
  setSize(size: LogicalSize): Promise<void>;
  setPosition(position: PhysicalPosition): Promise<void>;
  startDragging(): Promise<void>;
  focus(): Promise<void>;
  show(): Promise<void>;
  hide(): Promise<void>;
  /** The handler receives the new outer position. */
  onMoved(handler: (position: PhysicalPosition) => void): Promise<Unlisten>;
  /** The handler receives true when the window gains the focus, false when it loses it. */
  onFocusChanged(handler: (focused: boolean) => void): Promise<Unlisten>;
}

export interface NativeWindowRef {
  label: string;
  show(): Promise<void>;
  focus(): Promise<void>;
}

/**
 * `window.__QUILLORBANT__` as the shell injects it. Every promise rejects with
 * the error text as a plain string.
 */
export interface NativeBridge {
  readonly label: string;
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: NativeEvent) => void): Promise<Unlisten>;
  emit(event: string, payload: unknown): Promise<void>;
  readonly window: NativeWindowOps;
  /** Resolves with null when no window has that label. */
  getWindow(label: string): Promise<NativeWindowRef | null>;
}

declare global {
  interface Window {
    __QUILLORBANT__?: NativeBridge;
  }
}

function native(): NativeBridge {
  const bridge = window.__QUILLORBANT__;
  if (!bridge) throw new Error("window.__QUILLORBANT__ is missing: this page runs only inside the application");
  return bridge;
}

/** The plain text of a failure, whatever form it took. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  // A DOMException is not an Error in every engine; its message is still the text.
  if (error instanceof DOMException) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

// Runs one native call so that every failure, thrown or rejected, reaches the caller as plain text.
async function call<T>(op: (bridge: NativeBridge) => Promise<T>): Promise<T> {
  try {
    return await op(native());
  } catch (error) {
    throw errorText(error);
  }
}

// Unlisten functions may be called from several clean-ups; only the first call counts.
function once(unlisten: Unlisten): Unlisten {
  let done = false;
  return () => {
    if (done) return;
    done = true;
    unlisten();
  };
}

/** The calling window's label, available synchronously from the first script on. */
export function windowLabel(): string {
  return native().label;
}

type ArgList<C extends CommandName> =
  CommandArgs<C> extends Record<string, never> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];

/** Runs a command of the core; resolves with its JSON result, rejects with its error text. */
export function invoke<C extends CommandName>(command: C, ...[args]: ArgList<C>): Promise<CommandResult<C>> {
  return call((bridge) => bridge.invoke(command, args ?? {}) as Promise<CommandResult<C>>);
}

export interface EventRecord<E extends EventName> {
  event: E;
  payload: Events[E];
}

/** Subscribes to an event sent to every window; resolves once registered with the function that ends it. */
export function listen<E extends EventName>(event: E, handler: (record: EventRecord<E>) => void): Promise<Unlisten> {
  return call(async (bridge) => once(await bridge.listen(event, handler as (record: NativeEvent) => void)));
}

/** Sends an event to every window, this one included. */
export function emit<E extends EventName>(event: E, payload: Events[E]): Promise<void> {
  return call((bridge) => bridge.emit(event, payload));
}

/**
 * Ties an asynchronous registration to a synchronous clean-up such as a React
 * effect's: the returned function ends the subscription as soon as the
 * registration has finished, also when it is called before that.
 */
export function subscription(registration: Promise<Unlisten>): () => void {
  let ended = false;
  let unlisten: Unlisten | null = null;
  registration.then(
    (registered) => {
      if (ended) registered();
      else unlisten = registered;
    },
    (error) => console.error("[bridge] subscription failed:", error),
  );
  return () => {
    ended = true;
    unlisten?.();
    unlisten = null;
  };
}

/** The calling window. */
export const currentWindow = {
  scaleFactor: () => call((b) => b.window.scaleFactor()),
  innerSize: () => call((b) => b.window.innerSize()),
  outerPosition: () => call((b) => b.window.outerPosition()),
  setSize: (size: LogicalSize) => call((b) => b.window.setSize(size)),
  setPosition: (position: PhysicalPosition) => call((b) => b.window.setPosition(position)),
  startDragging: () => call((b) => b.window.startDragging()),
  focus: () => call((b) => b.window.focus()),
  show: () => call((b) => b.window.show()),
  hide: () => call((b) => b.window.hide()),
  onMoved: (handler: (position: PhysicalPosition) => void) =>
    call(async (b) => once(await b.window.onMoved(handler))),
  onFocusChanged: (handler: (focused: boolean) => void) =>
    call(async (b) => once(await b.window.onFocusChanged(handler))),
};

export interface WindowRef {
  label: string;
  show(): Promise<void>;
  focus(): Promise<void>;
}

/** Another window of the application by its label, or null when there is none. */
export async function getWindow(label: string): Promise<WindowRef | null> {
  const ref = await call((b) => b.getWindow(label));
  if (!ref) return null;
  return { label: ref.label, show: () => call(() => ref.show()), focus: () => call(() => ref.focus()) };
}
