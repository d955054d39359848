// A window with one text entry: the paste target of the GUI tests and the paste benchmark. It prints "focus"
// when the window gets keyboard focus, "text:<entry text>" after every change, and answers the commands
// "clipboard" ("clipboard:<text>" or "clipboard-empty"), "target <name>" (the CLIPBOARD's bytes for that target:
// "target:<name>:<type>:<hex bytes>", or "target:<name>:none") and "clear" ("cleared") from standard input. A
// pasted text may hold line breaks, so each printed text has "\\" for a backslash and "\n" for a line break.
// With "--pty" the process holds a pseudo-terminal master open, as a terminal emulator does.

#include <fcntl.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool quiet = false; // set while "clear" empties the entry

void say(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

void on_changed(GtkEditable* editable, gpointer) {
    if (!quiet) {
        say("text:" + escaped(gtk_entry_get_text(GTK_ENTRY(editable))));
    }
}

gboolean on_focus(GtkWidget*, GdkEvent*, gpointer) {
    say("focus");
    return FALSE;
}

void on_target_bytes(GtkClipboard*, GtkSelectionData* data, gpointer name) {
    std::string line = "target:" + std::string(static_cast<const char*>(name)) + ":";
    g_free(name);
    const gint length = gtk_selection_data_get_length(data);
    if (length < 0) {
        say(line + "none");
        return;
    }
    gchar* type = gdk_atom_name(gtk_selection_data_get_data_type(data));
    line += std::string(type) + ":";
    g_free(type);
    const guchar* bytes = gtk_selection_data_get_data(data);
    for (gint i = 0; i < length; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        line += hex;
    }
    say(line);
}

void on_clipboard_text(GtkClipboard*, const gchar* text, gpointer) {
    say(text ? "clipboard:" + escaped(text) : std::string("clipboard-empty"));
}

gboolean on_command(GIOChannel* channel, GIOCondition condition, gpointer entry) {
    gchar* line = nullptr;
    if ((condition & G_IO_IN) &&
        g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) == G_IO_STATUS_NORMAL) {
        const std::string command = g_strstrip(line);
        g_free(line);
        if (command == "clear") {
            quiet = true;
            gtk_entry_set_text(GTK_ENTRY(entry), "");
            quiet = false;
            say("cleared");
        } else if (command.rfind("target ", 0) == 0) {
            const std::string name = command.substr(7);
            gtk_clipboard_request_contents(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                                           gdk_atom_intern(name.c_str(), FALSE), on_target_bytes,
                                           g_strdup(name.c_str()));
        } else if (command == "clipboard") {
            gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_clipboard_text, nullptr);
        }
        return TRUE;
    }
    gtk_main_quit(); // standard input closed: the test is done with us
    return FALSE;
}

} // namespace

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    if (argc > 1 && std::string(argv[1]) == "--pty" && posix_openpt(O_RDWR | O_NOCTTY) < 0) {
        std::perror("posix_openpt");
        return 1;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 80);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    g_signal_connect(entry, "changed", G_CALLBACK(on_changed), nullptr);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(entry);
    gtk_window_present(GTK_WINDOW(window));

    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_command, entry);
    gtk_main();
    return 0;
}
