#pragma once
// The system clipboard as a plain-text writer. Implemented on GtkClipboard (CLIPBOARD and PRIMARY) in
// platform/linux/, and by tests/fakes/fake_clipboard.hpp. Main thread only.

#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace platform {

// One opened clipboard; the application keeps serving what it wrote after the handle is gone.
class ClipboardHandle {
public:
    virtual ~ClipboardHandle() = default;
    // Replaces the clipboard's contents with `text` as plain text.
    virtual tl::expected<void, std::string> set_text(std::string_view text) = 0;
    // The same for the PRIMARY selection, which the xterm family pastes.
    virtual tl::expected<void, std::string> set_primary_text(std::string_view text) = 0;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual tl::expected<std::unique_ptr<ClipboardHandle>, std::string> open() = 0;
};

} // namespace platform
