#include "platform/linux/gtk_clipboard.hpp"

#include <gtk/gtk.h>

#include <array>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/linux/glib_ptr.hpp"

namespace platform {
namespace {

// The text targets served, each as its own encoding: the text's bytes exactly as they are (LF line ends) for the
// UTF-8 targets, and the same text in the ICCCM's encodings for STRING and COMPOUND_TEXT. GTK's own text
// targets would serve text/plain with CRLF line ends, which a terminal takes as two line breaks.
enum TextTarget : guint { Utf8String, TextPlainUtf8, TextPlain, Text, String, CompoundText };

// GTK copies the table when the selection is taken.
constexpr std::array<GtkTargetEntry, 6> text_targets{{
    {const_cast<gchar*>("UTF8_STRING"), 0, Utf8String},
    {const_cast<gchar*>("text/plain;charset=utf-8"), 0, TextPlainUtf8},
    {const_cast<gchar*>("text/plain"), 0, TextPlain},
    {const_cast<gchar*>("TEXT"), 0, Text},
    {const_cast<gchar*>("STRING"), 0, String},
    {const_cast<gchar*>("COMPOUND_TEXT"), 0, CompoundText},
}};

void set_bytes(GtkSelectionData* selection, GdkAtom type, std::string_view bytes) {
    gtk_selection_data_set(selection, type, 8, reinterpret_cast<const guchar*>(bytes.data()),
                           static_cast<gint>(bytes.size()));
}

// What the clipboard serves until another client takes the selection; GTK frees it through clear_text. A target
// left unset is refused to the requestor.
void serve_text(GtkClipboard*, GtkSelectionData* selection, guint target, gpointer text) {
    const auto& owned = *static_cast<const std::string*>(text);
    switch (target) {
    case Utf8String:
    case Text: // the owner chooses the encoding of TEXT
        set_bytes(selection, gdk_atom_intern_static_string("UTF8_STRING"), owned);
        break;
    case TextPlainUtf8:
    case TextPlain: // read as UTF-8 by everyone who asks for it
        set_bytes(selection, gtk_selection_data_get_target(selection), owned);
        break;
    case String: {
        // Latin-1; a character it lacks becomes "?".
        gsize length = 0;
        const glib::String latin1(g_convert_with_fallback(owned.data(), static_cast<gssize>(owned.size()), "ISO-8859-1",
                                                          "UTF-8", "?", nullptr, &length, nullptr));
        if (latin1) {
            set_bytes(selection, gdk_atom_intern_static_string("STRING"), {latin1.get(), length});
        }
        break;
    }
    case CompoundText:
    default:
        gtk_selection_data_set_text(selection, owned.data(), static_cast<gint>(owned.size()));
        break;
    }
}

void clear_text(GtkClipboard*, gpointer text) {
    delete static_cast<std::string*>(text);
}

// Makes this process the owner of `selection`, serving `text`; false when the selection could not be taken.
bool own_selection(GtkClipboard* selection, std::string_view text, bool storable) {
    auto owned = std::make_unique<std::string>(text);
    // Unlike gtk_clipboard_set_text, this reports whether the selection could be taken.
    const gboolean taken = gtk_clipboard_set_with_data(selection, text_targets.data(), text_targets.size(), serve_text,
                                                       clear_text, owned.get());
    if (!taken) {
        return false; // GTK does not call clear_text when it could not take the selection: the text is still ours
    }
    (void)owned.release(); // GTK frees it through clear_text
    if (storable) {
        // The desktop's clipboard manager may keep the text once this process has quit.
        gtk_clipboard_set_can_store(selection, text_targets.data(), text_targets.size());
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
