#include "platform/linux/gtk_clipboard.hpp"

#include <gtk/gtk.h>

#include <string>

#include <fmt/format.h>

#include "platform/linux/glib_ptr.hpp"

namespace platform {
namespace {

// What the clipboard serves until another client takes the selection; GTK frees it through clear_text.
void serve_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer text) {
    const auto* owned = static_cast<const std::string*>(text);
    gtk_selection_data_set_text(selection, owned->data(), static_cast<gint>(owned->size()));
}

void clear_text(GtkClipboard*, gpointer text) {
    delete static_cast<std::string*>(text);
}

// Makes this process the owner of `selection`, serving `text`; false when the selection could not be taken.
bool own_selection(GtkClipboard* selection, std::string_view text, bool storable) {
    const glib::TargetList list(gtk_target_list_new(nullptr, 0));
    gtk_target_list_add_text_targets(list.get(), 0);
    gint count = 0;
    GtkTargetEntry* entries = gtk_target_table_new_from_list(list.get(), &count);
    const glib::TargetTable targets(entries, {count});
    auto owned = std::make_unique<std::string>(text);
    // Unlike gtk_clipboard_set_text, this reports whether the selection could be taken.
    const gboolean taken = gtk_clipboard_set_with_data(selection, targets.get(), static_cast<guint>(count), serve_text,
                                                       clear_text, owned.get());
    if (!taken) {
        return false; // GTK does not call clear_text when it could not take the selection: the text is still ours
    }
    (void)owned.release(); // GTK frees it through clear_text
    if (storable) {
        // The desktop's clipboard manager may keep the text once this process has quit.
        gtk_clipboard_set_can_store(selection, targets.get(), count);
    }
    return true;
}

tl::expected<void, std::string> set_selection_text(GdkAtom name, std::string_view text) {
    if (text.size() > static_cast<std::size_t>(G_MAXINT)) {
        return tl::unexpected(std::string("the text is too long for the clipboard"));
    }
    const bool clipboard = name == GDK_SELECTION_CLIPBOARD;
    const char* shown = clipboard ? "CLIPBOARD" : "PRIMARY";
    GtkClipboard* selection = gtk_clipboard_get_for_display(gdk_display_get_default(), name);
    if (!selection) {
        return tl::unexpected(fmt::format("the display has no {} selection", shown));
    }
    if (!own_selection(selection, text, clipboard)) {
        return tl::unexpected(fmt::format("could not take ownership of the {} selection", shown));
    }
    return {};
}

class GtkClipboardHandle : public ClipboardHandle {
public:
    tl::expected<void, std::string> set_text(std::string_view text) override {
        return set_selection_text(GDK_SELECTION_CLIPBOARD, text);
    }
    tl::expected<void, std::string> set_primary_text(std::string_view text) override {
        return set_selection_text(GDK_SELECTION_PRIMARY, text);
    }
};

} // namespace

GtkTextClipboard::GtkTextClipboard() : main_thread_(std::this_thread::get_id()) {}

tl::expected<std::unique_ptr<ClipboardHandle>, std::string> GtkTextClipboard::open() {
    if (std::this_thread::get_id() != main_thread_) {
        return tl::unexpected(std::string("the clipboard is used off the main thread"));
    }
    GdkDisplay* display = gdk_display_get_default();
    if (!display) {
        return tl::unexpected(std::string("no display is open"));
    }
    return std::make_unique<GtkClipboardHandle>();
}

} // namespace platform
