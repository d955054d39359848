// Puts its argument on the CLIPBOARD through the application's clipboard, then quits as the application does.
//
//   quit_with_clipboard <text>      (DISPLAY from the environment)

#include <gtk/gtk.h>

#include <cstdio>

#include "platform/linux/gtk_clipboard.hpp"
#include "shell/main_thread.hpp"
#include "shell/quit.hpp"

int main(int argc, char** argv) {
    if (argc != 2 || !gtk_init_check(nullptr, nullptr)) {
        return 2;
    }
    shell::init_main_thread();
    platform::GtkTextClipboard clipboard;
    auto handle = clipboard.open();
    if (!handle || !(*handle)->set_text(argv[1])) {
        return 3;
    }
    shell::quit(0);
}
