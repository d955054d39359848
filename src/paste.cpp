#include "paste.hpp"

#include <algorithm>
#include <array>
#include <thread>

#include <fmt/format.h>

#include "dictation.hpp"
#include "log.hpp"

namespace paste {
namespace {

struct ChordRule {
    std::string_view name; // an instance or class name, in lower case
    PasteChord chord;
    bool terminal;
};

constexpr ChordRule terminal(std::string_view name, PasteChord chord = PasteChord::CtrlShiftV) {
    return {name, chord, true};
}
constexpr ChordRule application(std::string_view name, PasteChord chord = PasteChord::CtrlV) {
    return {name, chord, false};
}

// Terminals keep Ctrl+V for the program in them (it arrives as ^V, which a shell takes as quoted-insert); the
// xterm family pastes PRIMARY on Shift+Insert; Ctrl+V scrolls in Emacs. Editors that embed a terminal pane (whose
// pseudo-terminal master their own process holds) are named so that the terminal test does not catch them.
constexpr std::array chord_rules{
    terminal("gnome-terminal"),
    terminal("gnome-terminal-server"),
    terminal("kgx"),
    terminal("org.gnome.console"),
    terminal("tilix"),
    terminal("terminix"),
    terminal("terminator"),
    terminal("xfce4-terminal"),
    terminal("lxterminal"),
    terminal("qterminal"),
    terminal("mate-terminal"),
    terminal("konsole"),
    terminal("yakuake"),
    terminal("kitty"),
    terminal("alacritty"),
    terminal("wezterm"),
    terminal("org.wezfurlong.wezterm"),
    terminal("terminology"),
    terminal("guake"),
    terminal("tilda"),
    terminal("sakura"),
    terminal("roxterm"),
    terminal("deepin-terminal"),
    terminal("cool-retro-term"),
    terminal("st-256color"),
    terminal("xterm", PasteChord::ShiftInsert),
    terminal("uxterm", PasteChord::ShiftInsert),
    terminal("urxvt", PasteChord::ShiftInsert),
    terminal("rxvt", PasteChord::ShiftInsert),
    terminal("rxvt-unicode", PasteChord::ShiftInsert),
    terminal("aterm", PasteChord::ShiftInsert),
    terminal("eterm", PasteChord::ShiftInsert),
    terminal("mrxvt", PasteChord::ShiftInsert),
    application("emacs", PasteChord::ShiftInsert),
    application("gedit"),
    application("pluma"),
    application("xed"),
    application("geany"),
    application("kate"),
    application("kdevelop"),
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

} // namespace

Target target_for(const platform::FocusedWindow& window, platform::ProcessTable& processes) {
    const std::string instance = lower(window.instance);
    const std::string class_name = lower(window.class_name);
    for (const ChordRule& rule : chord_rules) {
        if (rule.name == instance || rule.name == class_name) {
            return {rule.chord, rule.terminal, "table"};
        }
    }
    if (!window.local_pid) {
        return {};
    }
    auto pty = processes.holds_pty_master(*window.local_pid);
    if (!pty) {
        return {PasteChord::CtrlV, false, fmt::format("default; {}", pty.error())};
    }
    if (!*pty) {
        return {};
    }
    return {PasteChord::CtrlShiftV, true,
            fmt::format("terminal: process {} holds a pseudo-terminal master", *window.local_pid)};
}

std::string for_terminal(std::string_view text) {
    const auto is_break = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
    std::string out;
    out.reserve(text.size());
    bool pending_break = false; // a run of breaks seen since the last character kept
    for (const char c : text) {
        if (is_break(c)) {
            while (!out.empty() && out.back() == ' ') {
                out.pop_back(); // the blanks before a break go with it
            }
            pending_break = true;
        } else if (pending_break && c == ' ') {
            // and so do the blanks after it
        } else {
            if (pending_break && !out.empty()) {
                out += ' ';
            }
            pending_break = false;
            out += c;
        }
    }
    return out;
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

Result<void> run_here(const std::function<void()>& step) {
    step();
    return {};
}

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

Result<void> send_cmd_v(platform::Keyboard& keyboard, platform::ProcessLauncher& launcher, PasteChord chord,
                        const OnMainThread& on_main) {
    const std::uint64_t flags = wait_for_hotkey_release(keyboard);

    // The keystroke carries the chord's modifiers alone: with Alt still down (a timed-out wait), or Shift, Super
    // or AltGr held, the target would see another shortcut. Nothing is pressed again afterwards.
    Result<void> pressable, down, up;
    const auto press = [&] {
        if (auto released = keyboard.release_modifiers(); !released) {
            logging::line("paste", "releasing the held modifiers failed: {}", released.error());
        }
        if (flags & all_modifier_flags) {
            // Synthetic key-ups release only what synthetic input pressed: keys the user holds stay down.
            const std::uint64_t still =
                keyboard.modifier_flags().value_or(0) & all_modifier_flags & ~chord_flags(chord);
            if (still) {
                const std::string held = key_names(still);
                logging::line("paste", "{} still held (flags=0x{:08x}) - {} not sent", held, still, chord_name(chord));
                pressable = unexpected(AppError::paste(
                    fmt::format("{} held during the paste, so {} was not sent; the text is on the clipboard", held,
                                chord_name(chord))));
                return;
            }
        }
        down = post_key_v(keyboard, chord, true);
        up = post_key_v(keyboard, chord, false); // whatever the key-down did, nothing may stay pressed
    };
    if (auto ran = on_main(press); !ran) {
        return ran;
    }
    if (!pressable) {
        return pressable;
    }
    if (down && up) {
        logging::line("paste", "XTest {} posted", chord_name(chord));
        return {};
    }
    if (down) {
        // The key went down, so the text is pasted; the fallback would paste it a second time.
        logging::line("paste", "XTest key-up failed ({}); the paste itself went out", up.error().display());
        return {};
    }
    // Run here rather than on the main thread, which answers the target's request for the text meanwhile.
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

Result<void> paste_text(const platform::Desktop& desktop, std::string_view text, const OnMainThread& on_main) {
    auto focused = desktop.keyboard->focused_window();
    const Target target = target_for(focused.value_or(platform::FocusedWindow{}), *desktop.processes);
    if (focused) {
        logging::line("paste", "focused window class={:?} instance={:?} → {} ({})", focused->class_name,
                      focused->instance, chord_name(target.chord), target.how);
    } else {
        logging::line("paste", "focused window unknown ({}) → {} ({})", focused.error(), chord_name(target.chord),
                      target.how);
    }
    const std::string pasted = target.terminal ? for_terminal(text) : std::string(text);
    Result<void> written;
    if (auto ran =
            on_main([&] { written = write_clipboard(*desktop.clipboard, pasted, pastes_primary(target.chord)); });
        !ran) {
        return ran;
    }
    if (!written) {
        return written;
    }
    return send_cmd_v(*desktop.keyboard, *desktop.launcher, target.chord, on_main);
}

} // namespace paste
