/*
 * Gives the code under test one desktop while the test keeps the concrete fakes for scripting and
 * inspection. Both sides share ownership of the same objects, so a change made through either is
 * seen by the other.
 */
#pragma once
// A platform::Desktop made of fakes, with typed access to each for the test.

#include <memory>

#include "fakes/fake_audio_input.hpp"
#include "fakes/fake_clipboard.hpp"
#include "fakes/fake_key_tap.hpp"
#include "fakes/fake_keyboard.hpp"
#include "fakes/fake_launcher.hpp"
#include "fakes/fake_permission_probe.hpp"
#include "fakes/fake_process_table.hpp"
#include "platform/desktop.hpp"

namespace fakes {

struct FakeDesktop {
    std::shared_ptr<FakeAudioInput> audio_input = std::make_shared<FakeAudioInput>();
    std::shared_ptr<FakeKeyboard> keyboard = std::make_shared<FakeKeyboard>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
    std::shared_ptr<FakePermissionProbe> permissions = std::make_shared<FakePermissionProbe>();
    std::shared_ptr<FakeKeyTaps> key_taps = std::make_shared<FakeKeyTaps>();
    std::shared_ptr<FakeProcessTable> processes = std::make_shared<FakeProcessTable>();

    // Each call makes a new desktop around the same seven fakes. The initialisers are positional,
    // so they must follow the order of the fields in platform::Desktop.
    std::shared_ptr<platform::Desktop> desktop() const {
        return std::make_shared<platform::Desktop>(
            platform::Desktop{audio_input, keyboard, clipboard, launcher, permissions, key_taps, processes});
    }
};

} // namespace fakes
