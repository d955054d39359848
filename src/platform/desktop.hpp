#pragma once
// The desktop facilities the core uses, made once on the main thread at start-up and registered as managed
// state. platform/linux/desktop.hpp makes the real one; tests fill it with fakes.

#include <memory>

#include "platform/audio_input.hpp"
#include "platform/clipboard.hpp"
#include "platform/key_tap.hpp"
#include "platform/keyboard.hpp"
#include "platform/permission_probe.hpp"
#include "platform/process_launcher.hpp"
#include "platform/process_table.hpp"

namespace platform {

struct Desktop {
    std::shared_ptr<AudioInput> audio_input;
    std::shared_ptr<Keyboard> keyboard;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<ProcessLauncher> launcher;
    std::shared_ptr<PermissionProbe> permissions;
    std::shared_ptr<KeyTaps> key_taps;
    std::shared_ptr<ProcessTable> processes;
};

} // namespace platform
