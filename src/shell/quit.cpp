#include "shell/quit.hpp"

#include <gtk/gtk.h>

#include "shell/exit.hpp"
#include "shell/main_thread.hpp"

namespace shell {
namespace {

gboolean end_process(gpointer code) {
    exit_process(GPOINTER_TO_INT(code));
}

} // namespace

void quit(int code) {
    assert_main_thread();
    GdkDisplay* display = gdk_display_get_default();
    if (display && gdk_display_supports_clipboard_persistence(display)) {
        // GTK waits up to ten seconds for the manager inside a loop of its own; this timer, which that loop
        // runs too, ends the process after a moment instead.
        g_timeout_add(static_cast<guint>(clipboard_keep_wait.count()), end_process, GINT_TO_POINTER(code));
        gtk_clipboard_store(gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD));
    }
    exit_process(code);
}

} // namespace shell
