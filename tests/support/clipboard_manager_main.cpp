// A minimal clipboard manager for the GUI tests: owns CLIPBOARD_MANAGER and, asked to SAVE_TARGETS, copies
// the CLIPBOARD text from its owner, answers the request, prints "saved:<text>" and from then on serves the
// text as the CLIPBOARD owner. Started with "--silent" it takes requests and never answers them.
//
//   clipboard_manager [--silent]      (DISPLAY from the environment; prints "ready" once it owns the selection)

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/linux/x11_ptr.hpp"

namespace {

// Flushes every line, because stdout into a pipe is block-buffered and a test waiting for "ready"
// would otherwise see nothing. Writing by length keeps null bytes in the text.
void say(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Passing False creates an atom that does not exist yet, so each can be compared with those in
// incoming requests.
struct Atoms {
    Atom manager, save_targets, clipboard, utf8, targets, copy;
    explicit Atoms(Display* d)
        : manager(XInternAtom(d, "CLIPBOARD_MANAGER", False)), save_targets(XInternAtom(d, "SAVE_TARGETS", False)),
          clipboard(XInternAtom(d, "CLIPBOARD", False)), utf8(XInternAtom(d, "UTF8_STRING", False)),
          targets(XInternAtom(d, "TARGETS", False)), copy(XInternAtom(d, "MANAGER_COPY", False)) {}
};

// Echoes the request's selection, target and time so the requestor can match the answer to what it
// asked. `property` names where the data was put, or is None for a refusal. With NoEventMask the
// event goes to the client that created the requestor window.
void notify(Display* display, const XSelectionRequestEvent& request, Atom property) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = property;
    reply.xselection.time = request.time;
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
}

// The CLIPBOARD text as its owner serves it, waiting for the owner's answer.
std::string copy_clipboard(Display* display, Window window, const Atoms& atoms) {
    // The owner is asked to write the text into the `copy` property of our window and then
    // announce it with a SelectionNotify; other events read while waiting are passed over.
    XConvertSelection(display, atoms.clipboard, atoms.utf8, atoms.copy, window, CurrentTime);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != SelectionNotify || event.xselection.selection != atoms.clipboard) {
            continue;
        }
        // None means the owner refused or the selection has no owner; both give an empty string.
        if (event.xselection.property == None) {
            return {};
        }
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* raw = nullptr;
        // The length is in 32-bit units, so 1 << 24 allows up to 64 MiB. True deletes the property
        // once it has been read to its end.
        XGetWindowProperty(display, window, atoms.copy, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count,
                           &after, &raw);
        const x11::Memory<unsigned char> data(raw);
        return data ? std::string(reinterpret_cast<const char*>(data.get()), count) : std::string();
    }
}

void serve(Display* display, const XSelectionRequestEvent& request, const Atoms& atoms, const std::string& text) {
    if (request.target == atoms.targets) {
        // Format 32 data is passed to Xlib as an array of longs, which is what Atom is, so the
        // array goes in unconverted and 2 counts atoms, not bytes.
        const Atom offered[] = {atoms.targets, atoms.utf8};
        XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 2);
    } else if (request.target == atoms.utf8) {
        XChangeProperty(display, request.requestor, request.property, atoms.utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    } else {
        notify(display, request, None);
        return;
    }
    // The answer goes out only after the property is written, since the requestor reads it as soon
    // as it is told.
    notify(display, request, request.property);
}

} // namespace

int main(int argc, char** argv) {
    const bool silent = argc > 1 && std::strcmp(argv[1], "--silent") == 0;
    const x11::Display display(XOpenDisplay(nullptr));
    if (!display) {
        say("no display");
        return 1;
    }
    Display* d = display.get();
    const Atoms atoms(d);
    // A window that is never mapped: it serves as the selection owner and as the place where
    // copied text arrives.
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, atoms.manager, window, CurrentTime);
    // XSetSelectionOwner reports no failure, so ownership is confirmed by asking the server.
    if (XGetSelectionOwner(d, atoms.manager) != window) {
        say("not the manager");
        return 1;
    }
    say("ready");
    std::string kept;
    for (;;) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type != SelectionRequest) {
            continue;
        }
        const XSelectionRequestEvent request = event.xselectionrequest;
        if (request.selection == atoms.manager && request.target == atoms.save_targets) {
            say("asked");
            if (silent) {
                continue;
            }
            // The copy must come before this window claims CLIPBOARD. Afterwards the conversion
            // request would come back to this program, where copy_clipboard() would pass over it
            // and wait for an answer nobody sends.
            kept = copy_clipboard(d, window, atoms);
            notify(d, request, request.property);
            XSetSelectionOwner(d, atoms.clipboard, window, CurrentTime);
            say("saved:" + kept);
        } else if (request.selection == atoms.clipboard) {
            serve(d, request, atoms, kept);
        } else {
            // Refuses anything else, such as another target on the manager selection, so that the
            // requestor is not left waiting.
            notify(d, request, None);
        }
    }
}
