/*
 * Builds the JavaScript that gives a page its window.__QUILLORBANT__ object, with calls, events
 * and window methods. Calls leave as JSON text through send(), whose promise settles from the
 * answer's envelope; events come in through the object named by DELIVER, which hands them to the
 * handlers kept in the script's maps. The C++ side supplies only the constants at the head: the
 * page's label, the table of window methods and the names of the two globals. A new window method
 * is a row in that table, and needs script code only when its arguments travel in a new shape.
 */
#include "shell/bridge_script.hpp"

#include "config/app_context.hpp"
#include "json_io.hpp"
#include "shell/page_channel.hpp"

namespace shell {
namespace {

namespace ops = app_context::ops;

// The page's window methods: the operation each one calls and how its arguments travel (a function of the
// script's ARGS). The operation goes by its key without the prefix.
struct WindowMethod {
    std::string_view method;
    // The full key, prefix included; bridge_script() cuts the prefix off.
    std::string_view key;
    // Must name a member of ARGS: the script looks it up when the method is called, and a name
    // that is not there would throw at the page.
    std::string_view args;
};

// With "size", setSize(300, 200) and setSize({width: 300, height: 200}) both send {"width": 300,
// "height": 200}. "flag" turns its argument into a real boolean, so a missing one travels as
// false.
constexpr WindowMethod window_methods[] = {
    {"show", ops::window_show, "none"},
    {"hide", ops::window_hide, "none"},
    {"focus", ops::window_set_focus, "none"},
    {"close", ops::window_close, "none"},
    {"isVisible", ops::window_is_visible, "none"},
    {"scaleFactor", ops::window_scale_factor, "none"},
    {"innerSize", ops::window_inner_size, "none"},
    {"outerPosition", ops::window_outer_position, "none"},
    {"setSize", ops::window_set_size, "size"},
    {"setPosition", ops::window_set_position, "position"},
    {"setAlwaysOnTop", ops::window_set_always_on_top, "flag"},
    {"startDragging", ops::window_start_dragging, "none"},
};

// Every message is JSON text; every answer is JSON text {"ok": true, "value": ...} or {"ok": false, "error": "..."}.
constexpr std::string_view script_body = R"JS(
  "use strict";
  if (window.__QUILLORBANT__) {
    return;
  }
  const channel = window[CHANNEL];

  // Arguments that cannot become JSON (a BigInt, a cycle, nesting past the stack) reject the call like
  // any other failure, rather than throw at the caller.
  function text(value) {
    try {
      return { ok: JSON.stringify(value) };
    } catch (error) {
      return { error: error && error.message ? error.message : String(error) };
    }
  }

  function send(message) {
    if (!channel) {
      return Promise.reject("the application bridge is not available");
    }
    const body = text(message);
    if (body.error !== undefined) {
      return Promise.reject(body.error);
    }
    // The application answers every call with its envelope; a failure without one is the engine's own.
    return channel.postMessage(body.ok).then((text) => {
      const reply = envelope(text);
      if (!reply) {
        throw "the application's answer could not be read";
      }
      if (reply.ok) {
        return reply.value === undefined ? null : reply.value;
      }
      throw reply.error;
    }, (error) => {
      throw error && error.message !== undefined ? String(error.message) : String(error);
    });
  }

  function envelope(text) {
    try {
      const reply = JSON.parse(text);
      return reply !== null && typeof reply === "object" && typeof reply.ok === "boolean" ? reply : null;
    } catch {
      return null;
    }
  }

  const listeners = new Map(); // event name -> Map(id -> handler)
  const windowListeners = { moved: new Map(), focus: new Map() };
  let nextId = 1;

  function report(where, error) {
    console.error("[bridge] " + where + " handler failed:", error);
  }

  Object.defineProperty(window, DELIVER, {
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

  // How a window method's arguments travel: a size and a position as one object or two numbers.
  const ARGS = Object.freeze({
    none: () => ({}),
    size: (a, b) =>
      typeof a === "object" && a !== null ? { width: a.width, height: a.height } : { width: a, height: b },
    position: (a, b) => (typeof a === "object" && a !== null ? { x: a.x, y: a.y } : { x: a, y: b }),
    flag: (on) => ({ value: !!on }),
  });

  function windowHandle(target) {
    const handle = { label: target };
    for (const [method, op, args] of WINDOW_METHODS) {
      handle[method] = (a, b) => windowOp(target, op, ARGS[args](a, b));
    }
    return Object.freeze(handle);
  }

  const current = Object.freeze(Object.assign({}, windowHandle(LABEL), {
    onMoved: (handler) => windowListen("moved", handler),
    onFocusChanged: (handler) => windowListen("focus", handler),
  }));

  // Resolves with null when no window has that label.
  function getWindow(label) {
    return windowOp(label, WINDOW_EXISTS).then((exists) => (exists ? windowHandle(label) : null));
  }

  Object.defineProperty(window, "__QUILLORBANT__", {
    value: Object.freeze({
      label: LABEL,
      invoke: (command, args) => send({ kind: "invoke", command, args: args === undefined ? {} : args }),
      listen,
      emit: (event, payload) => {
        const body = text(payload === undefined ? null : payload);
        return body.error !== undefined ? Promise.reject(body.error) : send({ kind: "emit", event, payload: body.ok });
      },
      window: current,
      getWindow,
    }),
  });
)JS";

} // namespace

// Puts the constants first and the fixed body after them, all inside one function that calls
// itself. The function keeps the constants out of the page's global scope, and allows the early
// return when the object already exists.
std::string bridge_script(std::string_view label) {
    using json_io::Json;
    // Cuts by length without comparing, so every key given here must begin with window_op_prefix;
    // substr throws for a key shorter than that.
    const auto op = [](std::string_view key) { return std::string(key.substr(window_op_prefix.size())); };
    Json methods = Json::array();
    for (const auto& m : window_methods) {
        // The order within a row is a contract: windowHandle() in the script unpacks it as method,
        // op, args.
        methods.push_back(Json::array({std::string(m.method), op(m.key), std::string(m.args)}));
    }
    std::string script = "(() => {\n  const LABEL = ";
    // Dumped as JSON so that the label becomes a quoted and escaped literal: a label a"b arrives
    // as "a\"b" and cannot end the string early. The other constants are written the same way.
    script += json_io::dump_compact(Json(std::string(label)));
    script += ";\n  const WINDOW_METHODS = ";
    script += json_io::dump_compact(methods);
    script += ";\n  const WINDOW_EXISTS = ";
    // Kept apart from the table because it is no method of a window handle: getWindow() asks it
    // first, and makes a handle only when the answer is true.
    script += json_io::dump_compact(Json(op(ops::window_exists)));
    script += ";\n  const CHANNEL = ";
    // send() posts through the object of this name. When the page has none, the script still
    // defines its methods, and each call that reaches send() rejects with a text.
    script += json_io::dump_compact(Json(page_channel::channel_global));
    script += ";\n  const DELIVER = ";
    // The application must deliver under this same name. Delivery walks a copy of the handler map,
    // so a handler may add or remove listeners meanwhile; one removed during a delivery can still
    // get that event. A handler that throws is logged and the rest still run.
    script += json_io::dump_compact(Json(page_channel::deliver_global));
    script += ";";
    // In the body a handler is registered only after the application has answered its listen
    // message, so events delivered before that do not reach it. An emitted payload is turned into
    // text on its own and then travels as a string inside the message, which makes it JSON within
    // JSON: {a: 1} is sent as "{\"a\":1}".
    script += script_body;
    script += "})();\n";
    return script;
}

} // namespace shell
