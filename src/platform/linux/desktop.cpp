/*
 * Assembles the Linux implementations of the desktop facilities into one Desktop of shared
 * pointers. The permission probe shares the keyboard and audio objects handed to the caller, so it
 * asks the very objects the application uses and keeps them alive as long as it lives itself.
 */
#include "platform/linux/desktop.hpp"
#include "display_session.hpp"

#include <unistd.h>

#include <vector>

#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/posix_launcher.hpp"
#include "platform/linux/proc_process_table.hpp"
#include "platform/linux/pulse_audio.hpp"
#include "platform/linux/x11_keyboard.hpp"
#include "platform/linux/xkb_key_tap.hpp"

namespace platform {
namespace {

class DesktopProbe : public PermissionProbe {
public:
    DesktopProbe(std::shared_ptr<X11Keyboard> keyboard, std::shared_ptr<PulseAudioInput> audio)
        : keyboard_(std::move(keyboard)), audio_(std::move(audio)) {}

    bool input_control_available() override { return keyboard_->available(); }
    bool sound_server_answers() override { return audio_->server_answers(); }

    std::optional<std::string> executable_path() override {
        std::vector<char> buffer(256);
        for (;;) {
            const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
            if (length < 0) {
                return std::nullopt;
            }
            // readlink neither reports truncation nor adds a terminating zero, so only a length
            // short of the buffer proves the path whole. With the first 256 bytes, a 255-byte path
            // is returned at once; one of 256 is read again into 512.
            if (static_cast<std::size_t>(length) < buffer.size()) {
                return std::string(buffer.data(), static_cast<std::size_t>(length));
            }
            buffer.resize(buffer.size() * 2); // possibly cut short: try again with more room
        }
    }

    bool wayland_session() override { return display_session::is_wayland(); }

private:
    std::shared_ptr<X11Keyboard> keyboard_;
    std::shared_ptr<PulseAudioInput> audio_;
};

} // namespace

Desktop make_linux_desktop(const DesktopOptions& options) {
    // Held by their concrete types because the probe calls available() and server_answers(), which
    // the Keyboard and AudioInput interfaces do not have.
    auto audio = std::make_shared<PulseAudioInput>(options.sound_server);
    auto keyboard = std::make_shared<X11Keyboard>(options.display);
    Desktop desktop;
    desktop.audio_input = audio;
    desktop.keyboard = keyboard;
    desktop.clipboard = std::make_shared<GtkTextClipboard>();
    desktop.launcher = std::make_shared<PosixLauncher>();
    desktop.permissions = std::make_shared<DesktopProbe>(keyboard, audio);
    desktop.key_taps = std::make_shared<XkbKeyTaps>(options.display);
    desktop.processes = std::make_shared<ProcProcessTable>();
    return desktop;
}

} // namespace platform
