#include "paste.hpp"

#include <algorithm>
#include <array>
#include <thread>

#include "dictation.hpp"
#include "log.hpp"

namespace paste {
namespace {

struct ChordRule {
    std::string_view name; // an instance or class name, in lower case
    PasteChord chord;
};

// Applications whose paste is not Ctrl+V. Terminals keep Ctrl+V for the terminal program (it arrives as ^V);
// the xterm family pastes PRIMARY on Shift+Insert.
constexpr std::array chord_rules{
    ChordRule{"gnome-terminal", PasteChord::CtrlShiftV}, ChordRule{"gnome-terminal-server", PasteChord::CtrlShiftV},
    ChordRule{"tilix", PasteChord::CtrlShiftV},          ChordRule{"terminator", PasteChord::CtrlShiftV},
    ChordRule{"xfce4-terminal", PasteChord::CtrlShiftV}, ChordRule{"lxterminal", PasteChord::CtrlShiftV},
    ChordRule{"mate-terminal", PasteChord::CtrlShiftV},  ChordRule{"konsole", PasteChord::CtrlShiftV},
    ChordRule{"kitty", PasteChord::CtrlShiftV},          ChordRule{"alacritty", PasteChord::CtrlShiftV},
    ChordRule{"wezterm", PasteChord::CtrlShiftV},        ChordRule{"org.wezfurlong.wezterm", PasteChord::CtrlShiftV},
    ChordRule{"terminology", PasteChord::CtrlShiftV},    ChordRule{"guake", PasteChord::CtrlShiftV},
    ChordRule{"tilda", PasteChord::CtrlShiftV},          ChordRule{"sakura", PasteChord::CtrlShiftV},
    ChordRule{"xterm", PasteChord::ShiftInsert},         ChordRule{"uxterm", PasteChord::ShiftInsert},
    ChordRule{"urxvt", PasteChord::ShiftInsert},         ChordRule{"rxvt", PasteChord::ShiftInsert},
    ChordRule{"rxvt-unicode", PasteChord::ShiftInsert},
};

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

constexpr std::uint64_t all_modifier_flags =
    platform::shift_flag | platform::option_flag | platform::command_flag | platform::other_modifier_flag;

// "Ctrl+Alt", as the user would name the keys.
std::string key_names(std::uint64_t flags) {
    std::string names;
    const auto add = [&](std::uint64_t flag, std::string_view name) {
        if (flags & flag) {
            names += names.empty() ? "" : "+";
            names += name;
        }
    };
    add(platform::command_flag, "Ctrl");
    add(platform::option_flag, "Alt");
    add(platform::shift_flag, "Shift");
    add(platform::other_modifier_flag, "Super or AltGr");
    return names;
}

// Reads the modifiers until Alt and Ctrl are up or the wait runs out; the flags last read.
std::uint64_t wait_for_hotkey_release(platform::Keyboard& keyboard) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + modifier_wait;
    for (;;) {
        auto read = keyboard.modifier_flags();
        if (!read) {
            logging::line("paste", "modifier state unreadable: {}", read.error());
        }
        const std::uint64_t flags = read.value_or(0);
        if ((flags & hotkey_flags) == 0) {
            // The target may still be handling the key-ups: a chord that overtook them would carry Ctrl or Alt.
            std::this_thread::sleep_for(dictation::paste_settle_pause);
            return flags;
        }
        if (Clock::now() >= deadline) {
            logging::line("paste", "hotkey modifier wait timed out (flags=0x{:08x})", flags);
            return flags;
        }
        std::this_thread::sleep_for(modifier_poll);
    }
}

} // namespace

PasteChord chord_for(const platform::WindowClass& window) {
    const std::string instance = lower(window.instance);
    const std::string class_name = lower(window.class_name);
    for (const ChordRule& rule : chord_rules) {
        if (rule.name == instance || rule.name == class_name) {
            return rule.chord;
        }
    }
    return PasteChord::CtrlV;
}

std::string_view chord_name(PasteChord chord) {
    switch (chord) {
    case PasteChord::CtrlShiftV:
        return "Ctrl+Shift+V";
    case PasteChord::ShiftInsert:
        return "Shift+Insert";
    case PasteChord::CtrlV:
        break;
    }
    return "Ctrl+V";
}

std::uint64_t chord_flags(PasteChord chord) {
    switch (chord) {
    case PasteChord::CtrlShiftV:
        return platform::command_flag | platform::shift_flag;
    case PasteChord::ShiftInsert:
        return platform::shift_flag;
    case PasteChord::CtrlV:
        break;
    }
    return platform::command_flag;
}

bool pastes_primary(PasteChord chord) {
    return chord == PasteChord::ShiftInsert;
}

std::vector<std::string> fallback_argv(PasteChord chord) {
    const char* keys = chord == PasteChord::CtrlShiftV    ? "ctrl+shift+v"
                       : chord == PasteChord::ShiftInsert ? "shift+Insert"
                                                          : "ctrl+v";
    return {"xdotool", "key", "--clearmodifiers", keys};
}

Result<void> write_clipboard(platform::Clipboard& clipboard, std::string_view text, bool also_primary) {
    auto handle = clipboard.open();
    if (!handle) {
        return unexpected(AppError::paste(fmt::format("clipboard init: {}", handle.error())));
    }
    if (auto written = (*handle)->set_text(text); !written) {
        return unexpected(AppError::paste(fmt::format("clipboard write: {}", written.error())));
    }
    if (also_primary) {
        // Without it the chord would paste whatever the user selected last.
        if (auto written = (*handle)->set_primary_text(text); !written) {
            return unexpected(AppError::paste(fmt::format("primary selection write: {}", written.error())));
        }
    }
    return {};
}

Result<void> post_key_v(platform::Keyboard& keyboard, PasteChord chord, bool down) {
    if (auto posted = keyboard.post_paste_key(chord, down); !posted) {
        return unexpected(AppError::paste(posted.error()));
    }
    return {};
}

Result<void> send_cmd_v(platform::Keyboard& keyboard, platform::ProcessLauncher& launcher, PasteChord chord) {
    const std::uint64_t flags = wait_for_hotkey_release(keyboard);
    // The keystroke carries the chord's modifiers alone: with Alt still down (a timed-out wait), or Shift, Super
    // or AltGr held, the target would see another shortcut. Nothing is pressed again afterwards.
    if (auto up = keyboard.release_modifiers(); !up) {
        logging::line("paste", "releasing the held modifiers failed: {}", up.error());
    }
    if (flags & all_modifier_flags) {
        // Synthetic key-ups release only what synthetic input pressed: keys the user holds stay down.
        const std::uint64_t still = keyboard.modifier_flags().value_or(0) & all_modifier_flags & ~chord_flags(chord);
        if (still) {
            const std::string held = key_names(still);
            logging::line("paste", "{} still held (flags=0x{:08x}) - {} not sent", held, still, chord_name(chord));
            return unexpected(AppError::paste(
                fmt::format("{} held during the paste, so {} was not sent; the text is on the clipboard", held,
                            chord_name(chord))));
        }
    }

    auto down = post_key_v(keyboard, chord, true);
    auto up = post_key_v(keyboard, chord, false); // whatever the key-down did, nothing may stay pressed
    if (down && up) {
        logging::line("paste", "XTest {} posted", chord_name(chord));
        return {};
    }
    if (down) {
        // The key went down, so the text is pasted; the fallback would paste it a second time.
        logging::line("paste", "XTest key-up failed ({}); the paste itself went out", up.error().display());
        return {};
    }
    logging::line("paste", "XTest failed ({}), trying xdotool", down.error().display());
    auto status = launcher.run(fallback_argv(chord), fallback_wait);
    if (!status) {
        return unexpected(AppError::paste(fmt::format("xdotool: {}", status.error())));
    }
    if (!status->success()) {
        return unexpected(AppError::paste(fmt::format("xdotool exit: {}", status->text())));
    }
    return {};
}

Result<void> paste_text(platform::Clipboard& clipboard, platform::Keyboard& keyboard,
                        platform::ProcessLauncher& launcher, std::string_view text) {
    auto target = keyboard.focused_window_class();
    const PasteChord chord = chord_for(target.value_or(platform::WindowClass{}));
    if (target) {
        logging::line("paste", "focused window class={:?} instance={:?} → {}", target->class_name, target->instance,
                      chord_name(chord));
    } else {
        logging::line("paste", "focused window unknown ({}) → {}", target.error(), chord_name(chord));
    }
    if (auto written = write_clipboard(clipboard, text, pastes_primary(chord)); !written) {
        return written;
    }
    return send_cmd_v(keyboard, launcher, chord);
}

} // namespace paste
