#pragma once
// Modifier state through XKB, synthetic keys through XTest and the focused client through XCB, on connections
// of this object's own that a mutex guards (verifier threads and the paste both read the state). The display
// opens on first use and again after a failed open.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/keyboard.hpp"

namespace platform {

class X11Keyboard : public Keyboard {
public:
    // `display` as Xlib takes it (":1"); none means $DISPLAY.
    explicit X11Keyboard(std::optional<std::string> display = std::nullopt);
    ~X11Keyboard() override;
    X11Keyboard(const X11Keyboard&) = delete;
    X11Keyboard& operator=(const X11Keyboard&) = delete;

    tl::expected<std::uint64_t, std::string> modifier_flags() override;
    tl::expected<bool, std::string> other_key_down() override;
    tl::expected<void, std::string> release_modifiers() override;
    tl::expected<FocusedWindow, std::string> focused_window() override;
    tl::expected<void, std::string> post_paste_key(PasteChord chord, bool down) override;

    // Whether the display opens with the XKB and XTEST extensions.
    bool available();

    struct Connection;

private:
    tl::expected<Connection*, std::string> connection(); // with mutex_ held

    std::optional<std::string> display_name_;
    std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
};

} // namespace platform
