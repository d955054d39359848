// How the page's crash records reach the native client: the bridge's "crash:breadcrumb" and "crash:envelope"
// commands, until the first hand-over that fails.

export interface Bridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
}

export interface Forwarder {
  handOver(command: string, args: Record<string, unknown>): Promise<boolean>;
  readonly stopped: boolean;
}

// Hands records to the native side until one hand-over fails; from then on nothing is sent.
export function makeForwarder(bridge: Bridge): Forwarder {
  let stopped = false;
  return {
    handOver(command, args) {
      if (stopped) return Promise.resolve(false);
      return bridge.invoke(command, args).then(
        () => true,
        () => {
          stopped = true;
          return false;
        },
      );
    },
    get stopped() {
      return stopped;
    },
  };
}
