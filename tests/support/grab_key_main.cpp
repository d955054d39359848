// Stands in for a desktop's shortcut daemon: holds a passive grab of Ctrl+Alt+<key> on the root window (the key
// named by its keysym, "t" by default), says "grabbed" on standard output, and keeps it until standard input
// closes.

#include <X11/Xlib.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>

#include "platform/linux/x11_ptr.hpp"

int main(int argc, char** argv) {
    const x11::Display display(XOpenDisplay(nullptr));
    if (!display) {
        std::fprintf(stderr, "grab_key: cannot open the display\n");
        return 1;
    }
    const KeySym keysym = XStringToKeysym(argc > 1 ? argv[1] : "t");
    const KeyCode key = XKeysymToKeycode(display.get(), keysym);
    if (keysym == NoSymbol || key == 0) {
        std::fprintf(stderr, "grab_key: no such key\n");
        return 1;
    }
    // With and without Num Lock and Caps Lock, as shortcut daemons grab.
    for (const unsigned locks : {0u, unsigned{Mod2Mask}, unsigned{LockMask}, unsigned{Mod2Mask | LockMask}}) {
        XGrabKey(display.get(), key, ControlMask | Mod1Mask | locks, DefaultRootWindow(display.get()), True,
                 GrabModeAsync, GrabModeAsync);
    }
    XSync(display.get(), False);
    std::printf("grabbed\n");
    std::fflush(stdout);
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {ConnectionNumber(display.get()), POLLIN, 0}};
    char buffer[64];
    while (poll(fds, 2, -1) >= 0) {
        if (fds[0].revents && read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            break;
        }
        while (XPending(display.get()) > 0) {
            XEvent event;
            XNextEvent(display.get(), &event);
            if (event.type == KeyPress) {
                std::printf("pressed\n");
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
