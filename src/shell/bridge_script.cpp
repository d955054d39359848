#include "shell/bridge_script.hpp"

#include "json_io.hpp"

namespace shell {
namespace {

// Every message is JSON text; every reply is JSON text {"ok": true, "value": ...} or {"ok": false, "error": "..."}.
constexpr std::string_view script_body = R"JS(
  "use strict";
  if (window.__QUILLORBANT__) {
    return;
  }
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillorbant;

  function send(message) {
    if (!channel) {
      return Promise.reject("the application bridge is not available");
    }
    return channel.postMessage(JSON.stringify(message)).then((text) => {
      const reply = JSON.parse(text);
      if (reply.ok) {
        return reply.value === undefined ? null : reply.value;
      }
      throw reply.error;
    }, (error) => {
      throw error && error.message ? error.message : String(error);
    });
  }

  const listeners = new Map(); // event name -> Map(id -> handler)
  const windowListeners = { moved: new Map(), focus: new Map() };
  let nextId = 1;

  function report(where, error) {
    console.error("[bridge] " + where + " handler failed:", error);
  }

  Object.defineProperty(window, "__QUILLORBANT_DELIVER__", {
    value: Object.freeze({
      event(event, payloadText) {
        const handlers = listeners.get(event);
        if (!handlers) {
          return;
        }
        const payload = JSON.parse(payloadText);
        for (const [id, handler] of Array.from(handlers)) {
          try {
            handler({ event, id, payload });
          } catch (error) {
            report(event, error);
          }
        }
      },
      window(kind, payloadText) {
        const handlers = windowListeners[kind];
        if (!handlers) {
          return;
        }
        const payload = JSON.parse(payloadText);
        for (const [id, handler] of Array.from(handlers)) {
          try {
            handler({ event: "window:" + kind, id, payload });
          } catch (error) {
            report("window:" + kind, error);
          }
        }
      },
    }),
  });

  function listen(event, handler) {
    return send({ kind: "listen", event }).then(() => {
      const id = nextId++;
      if (!listeners.has(event)) {
        listeners.set(event, new Map());
      }
      listeners.get(event).set(id, handler);
      return () => {
        const handlers = listeners.get(event);
        if (handlers) {
          handlers.delete(id);
        }
      };
    });
  }

  // Window notifications hand their handler the payload itself: a position for "moved", a boolean for "focus".
  function windowListen(kind, handler) {
    return send({ kind: "listen", event: "window:" + kind }).then(() => {
      const id = nextId++;
      windowListeners[kind].set(id, (record) => handler(record.payload));
      return () => {
        windowListeners[kind].delete(id);
      };
    });
  }

  function windowOp(target, op, args) {
    return send({ kind: "window", target, op, args: args || {} });
  }

  function size(a, b) {
    return typeof a === "object" && a !== null ? { width: a.width, height: a.height } : { width: a, height: b };
  }
  function position(a, b) {
    return typeof a === "object" && a !== null ? { x: a.x, y: a.y } : { x: a, y: b };
  }

  function windowHandle(target) {
    return Object.freeze({
      label: target,
      show: () => windowOp(target, "show"),
      hide: () => windowOp(target, "hide"),
      focus: () => windowOp(target, "set_focus"),
      close: () => windowOp(target, "close"),
      isVisible: () => windowOp(target, "is_visible"),
      scaleFactor: () => windowOp(target, "scale_factor"),
      innerSize: () => windowOp(target, "inner_size"),
      outerPosition: () => windowOp(target, "outer_position"),
      setSize: (a, b) => windowOp(target, "set_size", size(a, b)),
      setPosition: (a, b) => windowOp(target, "set_position", position(a, b)),
      setAlwaysOnTop: (on) => windowOp(target, "set_always_on_top", { value: !!on }),
      startDragging: () => windowOp(target, "start_dragging"),
    });
  }

  const current = Object.freeze(Object.assign({}, windowHandle(LABEL), {
    onMoved: (handler) => windowListen("moved", handler),
    onFocusChanged: (handler) => windowListen("focus", handler),
  }));

  // Resolves with null when no window has that label.
  function getWindow(label) {
    return windowOp(label, "exists").then((exists) => (exists ? windowHandle(label) : null));
  }

  Object.defineProperty(window, "__QUILLORBANT__", {
    value: Object.freeze({
      label: LABEL,
      invoke: (command, args) => send({ kind: "invoke", command, args: args === undefined ? {} : args }),
      listen,
      emit: (event, payload) =>
        send({ kind: "emit", event, payload: JSON.stringify(payload === undefined ? null : payload) }),
      window: current,
      getWindow,
    }),
  });
)JS";

} // namespace

std::string bridge_script(std::string_view label) {
    std::string script = "(() => {\n  const LABEL = ";
    script += json_io::dump_compact(json_io::Json(std::string(label)));
    script += ";";
    script += script_body;
    script += "})();\n";
    return script;
}

} // namespace shell
