#include "paste.hpp"

#include <thread>

#include "log.hpp"

namespace paste {

const std::vector<std::string>& fallback_argv() {
    static const std::vector<std::string> argv{"xdotool", "key", "--clearmodifiers", "ctrl+v"};
    return argv;
}

Result<void> write_clipboard(platform::Clipboard& clipboard, std::string_view text) {
    auto handle = clipboard.open();
    if (!handle) {
        return unexpected(AppError::paste(fmt::format("clipboard init: {}", handle.error())));
    }
    if (auto written = (*handle)->set_text(text); !written) {
        return unexpected(AppError::paste(fmt::format("clipboard write: {}", written.error())));
    }
    return {};
}

Result<void> post_key_v(platform::Keyboard& keyboard, bool down) {
    if (auto posted = keyboard.post_paste_key(down); !posted) {
        return unexpected(AppError::paste(posted.error()));
    }
    return {};
}

Result<void> send_cmd_v(platform::Keyboard& keyboard, platform::ProcessLauncher& launcher) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + modifier_wait;
    std::uint64_t flags = 0;
    bool released = false;
    for (;;) {
        auto read = keyboard.modifier_flags();
        if (!read) {
            logging::line("paste", "modifier state unreadable: {}", read.error());
        }
        flags = read.value_or(0);
        if ((flags & hotkey_flags) == 0) {
            released = true;
            break;
        }
        if (Clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(modifier_poll);
    }
    if (released) {
        std::this_thread::sleep_for(settle_pause);
    } else {
        logging::line("paste", "hotkey modifier wait timed out (flags=0x{:08x})", flags);
    }
    // The keystroke carries Ctrl alone: with Alt still down (a timed-out wait), or Shift, Super or AltGr held, the
    // target would see another shortcut. Nothing is pressed again afterwards.
    if (auto up = keyboard.release_modifiers(); !up) {
        logging::line("paste", "releasing the held modifiers failed: {}", up.error());
    }

    auto down = post_key_v(keyboard, true);
    auto up = post_key_v(keyboard, false); // whatever the key-down did, nothing may stay pressed
    if (down && up) {
        logging::line("paste", "XTest Ctrl+V posted");
        return {};
    }
    if (down) {
        // V went down, so the text is pasted; the fallback would paste it a second time.
        logging::line("paste", "XTest key-up failed ({}); the paste itself went out", up.error().display());
        return {};
    }
    logging::line("paste", "XTest failed ({}), trying xdotool", down.error().display());
    auto status = launcher.run(fallback_argv(), fallback_wait);
    if (!status) {
        return unexpected(AppError::paste(fmt::format("xdotool: {}", status.error())));
    }
    if (!status->success()) {
        return unexpected(AppError::paste(fmt::format("xdotool exit: {}", status->text())));
    }
    return {};
}

} // namespace paste
