// A state-tracking stand-in for the native bridge, for component tests. It
// records every invoke and lets the test answer it (at once through a responder,
// or later by hand), delivers events to the listeners that are registered, and
// keeps the geometry, visibility and focus of each window.
import {
  errorText,
  type LogicalSize,
  type NativeBridge,
  type NativeEvent,
  type NativeWindowOps,
  type NativeWindowRef,
  type PhysicalPosition,
  type PhysicalSize,
  type Unlisten,
} from "../bridge";

// Values cross the real bridge as JSON; the fake does the same so that tests see what the core would.
function viaJson<T>(value: T): T {
  return value === undefined ? (null as T) : (JSON.parse(JSON.stringify(value)) as T);
}

class HandlerSet<T> {
  private readonly handlers = new Set<(value: T) => void>();

  add(handler: (value: T) => void): Promise<Unlisten> {
    // Registration is asynchronous on the real bridge too.
    return Promise.resolve().then(() => {
      const entry = (value: T) => handler(value);
      this.handlers.add(entry);
      return () => void this.handlers.delete(entry);
    });
  }

  fire(value: T): number {
    const handlers = [...this.handlers];
    handlers.forEach((handler) => handler(value));
    return handlers.length;
  }

  get size(): number {
    return this.handlers.size;
  }
}

export interface InvokeCall {
  command: string;
  args: Record<string, unknown>;
  settled: boolean;
  resolve(result: unknown): void;
  reject(text: string): void;
}

/** Answers an invoke: return the result (or a promise of it), throw the error text to reject. */
export type Responder = (args: Record<string, unknown>) => unknown;

export interface FakeWindowState {
  scaleFactor: number;
  innerSize: PhysicalSize;
  outerPosition: PhysicalPosition;
  visible: boolean;
  focused: boolean;
  dragStarts: number;
}

type WindowOpName = Exclude<keyof NativeWindowOps, "onMoved" | "onFocusChanged">;

export class FakeWindow implements NativeWindowOps {
  readonly state: FakeWindowState;
  /** Operations that reject with the given text instead of acting. */
  readonly failures = new Map<WindowOpName, string>();
  private readonly moved = new HandlerSet<PhysicalPosition>();
  private readonly focusChanged = new HandlerSet<boolean>();

  constructor(
    readonly label: string,
    state: Partial<FakeWindowState> = {},
  ) {
    this.state = {
      scaleFactor: 1,
      innerSize: { width: 0, height: 0 },
      outerPosition: { x: 0, y: 0 },
      visible: true,
      focused: false,
      dragStarts: 0,
      ...state,
    };
  }

  private async op<T>(name: WindowOpName, act: () => T): Promise<T> {
    await Promise.resolve();
    const failure = this.failures.get(name);
    if (failure !== undefined) throw failure;
    return act();
  }

  scaleFactor() {
    return this.op("scaleFactor", () => this.state.scaleFactor);
  }
  innerSize() {
    return this.op("innerSize", () => ({ ...this.state.innerSize }));
  }
  outerPosition() {
    return this.op("outerPosition", () => ({ ...this.state.outerPosition }));
  }
  setSize(size: LogicalSize) {
    return this.op("setSize", () => {
      const scale = this.state.scaleFactor;
      this.state.innerSize = { width: Math.round(size.width * scale), height: Math.round(size.height * scale) };
    });
  }
  setPosition(position: PhysicalPosition) {
    return this.op("setPosition", () => this.moveTo(position));
  }
  startDragging() {
    return this.op("startDragging", () => void this.state.dragStarts++);
  }
  focus() {
    return this.op("focus", () => this.setFocused(true));
  }
  show() {
    return this.op("show", () => void (this.state.visible = true));
  }
  hide() {
    return this.op("hide", () => {
      this.state.visible = false;
      this.setFocused(false);
    });
  }
  onMoved(handler: (position: PhysicalPosition) => void) {
    return this.moved.add(handler);
  }
  onFocusChanged(handler: (focused: boolean) => void) {
    return this.focusChanged.add(handler);
  }

  /** Moves the window as the user or the window manager would; moved listeners hear of it. */
  moveTo(position: PhysicalPosition): void {
    this.state.outerPosition = { ...position };
    this.moved.fire({ ...position });
  }

  /** Changes the focus; focus listeners hear of a change only. */
  setFocused(focused: boolean): void {
    if (this.state.focused === focused) return;
    this.state.focused = focused;
    this.focusChanged.fire(focused);
  }

  get movedListeners(): number {
    return this.moved.size;
  }
  get focusListeners(): number {
    return this.focusChanged.size;
  }
}

export interface FakeBridgeOptions {
  label?: string;
  /** Labels of the application's windows; the calling window is added when missing. */
  windows?: string[];
}

export class FakeBridge implements NativeBridge {
  readonly label: string;
  readonly calls: InvokeCall[] = [];
  readonly emitted: NativeEvent[] = [];
  readonly windows = new Map<string, FakeWindow>();
  private readonly responders = new Map<string, Responder>();
  private readonly listeners = new Map<string, HandlerSet<NativeEvent>>();

  constructor({ label = "main", windows = ["main", "overlay"] }: FakeBridgeOptions = {}) {
    this.label = label;
    for (const name of new Set([...windows, label])) this.windows.set(name, new FakeWindow(name));
  }

  get window(): FakeWindow {
    return this.windows.get(this.label)!;
  }

  /** Answers every later invoke of the command through the responder. */
  respond(command: string, responder: Responder): this {
    this.responders.set(command, responder);
    return this;
  }

  invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    return new Promise((resolve, reject) => {
      const call: InvokeCall = {
        command,
        args: viaJson(args),
        settled: false,
        resolve: (result) => {
          if (call.settled) throw new Error(`${command} answered twice`);
          call.settled = true;
          resolve(viaJson(result));
        },
        reject: (text) => {
          if (call.settled) throw new Error(`${command} answered twice`);
          call.settled = true;
          reject(text);
        },
      };
      this.calls.push(call);
      const responder = this.responders.get(command);
      if (responder) {
        Promise.resolve()
          .then(() => responder(call.args))
          .then(call.resolve, (error) => call.reject(errorText(error)));
      }
    });
  }

  /** Every invoke of the command so far, answered or not. */
  callsTo(command: string): InvokeCall[] {
    return this.calls.filter((call) => call.command === command);
  }

  /** The oldest unanswered invoke, of the given command when one is named. */
  pending(command?: string): InvokeCall | undefined {
    return this.calls.find((call) => !call.settled && (command === undefined || call.command === command));
  }

  listen(event: string, handler: (record: NativeEvent) => void): Promise<Unlisten> {
    let handlers = this.listeners.get(event);
    if (!handlers) this.listeners.set(event, (handlers = new HandlerSet()));
    return handlers.add(handler);
  }

  /** Delivers an event from the core to this window's listeners; returns how many heard it. */
  deliver(event: string, payload: unknown = null): number {
    return this.listeners.get(event)?.fire({ event, payload: viaJson(payload) }) ?? 0;
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  async emit(event: string, payload: unknown): Promise<void> {
    await Promise.resolve();
    this.emitted.push({ event, payload: viaJson(payload) });
    // Events reach every window, the sender's own included.
    this.deliver(event, payload);
  }

  async getWindow(label: string): Promise<NativeWindowRef | null> {
    await Promise.resolve();
    const found = this.windows.get(label);
    return found ? { label, show: () => found.show(), focus: () => found.focus() } : null;
  }
}

/** Puts a fresh fake in place of the native bridge and returns it. */
export function installFakeBridge(options?: FakeBridgeOptions): FakeBridge {
  const fake = new FakeBridge(options);
  window.__QUILLORBANT__ = fake;
  return fake;
}

export function removeFakeBridge(): void {
  delete window.__QUILLORBANT__;
}
