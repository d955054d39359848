// The hotkey's tap on a real X server: XTest presses and releases the keys, XKB state notifications reach the
// GLib main loop, and the hotkey layer turns them into exactly one Start and one Stop.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <vector>

#include "hotkey/listener.hpp"
#include "hotkey/platform.hpp"
#include "platform/linux/x11_keyboard.hpp"
#include "platform/linux/x11_ptr.hpp"
#include "platform/linux/xkb_key_tap.hpp"
#include "support/gtk_main.hpp"
#include "support/xvfb.hpp"

namespace {

namespace tap = hotkey::listener::platform;
using hotkey::listener::HotkeySignal;
using std::chrono::milliseconds;

// Alt is reported as the option flag and Control as the command flag. Super stands behind neither
// name.
constexpr std::uint64_t alt = platform::option_flag;
constexpr std::uint64_t ctrl = platform::command_flag;

struct XkbTapTest : ::testing::Test {
    const std::string display = test_support::shared_xvfb().display();
    // The tests copy these shared pointers into the global TAP_DEVICES, so TearDown has to empty
    // it as well before the connections can close.
    std::shared_ptr<platform::XkbKeyTaps> taps = std::make_shared<platform::XkbKeyTaps>(display);
    std::shared_ptr<platform::X11Keyboard> keyboard = std::make_shared<platform::X11Keyboard>(display);
    x11::Display keys{XOpenDisplay(display.c_str())}; // the test's own "hardware"

    void SetUp() override {
        test_support::init_gtk(display);
        ASSERT_TRUE(keys);
    }
    void TearDown() override {
        // The X server is shared between tests, so a key left down by a test that stopped at a
        // failed ASSERT would still be held in the next one. Every key pressed in these tests is
        // in this list.
        for (const KeySym key : {XK_t, XK_Right, XK_Super_L, XK_Shift_L, XK_Control_L, XK_Alt_L}) {
            key_event(key, false);
        }
        // The connections close before the shared server stops at exit.
        tap::EVENT_TAP.tap.reset();
        // These globals outlive the fixture: without the reset, the next test would start with
        // this one's devices and sender.
        tap::TAP_DEVICES = {};
        hotkey::listener::HOTKEY_TX.sender.reset();
    }

    void key_event(KeySym key, bool down) {
        // XTest takes keycodes, hence the lookup. XSync returns once the server has handled the
        // event, but the tap's own connection has yet to read it, so tests pump the main loop
        // before they look at a result.
        XTestFakeKeyEvent(keys.get(), XKeysymToKeycode(keys.get(), key), down ? True : False, CurrentTime);
        XSync(keys.get(), False);
    }
};

TEST_F(XkbTapTest, ReportsEachModifierChangeInTheCoreLayout) {
    std::vector<std::uint64_t> seen;
    // The callback holds a reference to `seen`, which is declared first and so outlives the tap.
    auto made = taps->create([&](const platform::TapEvent& e) {
        EXPECT_EQ(e.type, platform::flags_changed_event);
        seen.push_back(e.flags);
    });
    ASSERT_TRUE(made);
    const std::vector<std::pair<KeySym, bool>> steps = {
        {XK_Alt_L, true}, {XK_Control_L, true}, {XK_Alt_L, false}, {XK_Control_L, false}};
    // One entry per step, with the flags left after it: Alt goes up first, so the third value is
    // Control alone.
    const std::vector<std::uint64_t> expected = {alt, alt | ctrl, ctrl, 0};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        key_event(steps[i].first, steps[i].second);
        // Step i needs i + 1 reports. Waiting for each before the next key keeps seen[i] paired
        // with steps[i].
        ASSERT_TRUE(test_support::pump_until([&] { return seen.size() > i; }, milliseconds(10'000))) << i;
        EXPECT_EQ(seen[i], expected[i]);
        EXPECT_EQ(keyboard->modifier_flags().value(), expected[i]) << "the hardware reading agrees";
    }

    // A tap that is gone reports nothing more.
    made->reset();
    key_event(XK_Alt_L, true);
    key_event(XK_Alt_L, false);
    test_support::pump_until([] { return false; }, milliseconds(200));
    EXPECT_EQ(seen.size(), expected.size());
}

TEST_F(XkbTapTest, AKeyDuringTheHoldCancelsItEvenWhileAnotherClientGrabsTheChord) {
    // The third entry supplies the number that a Start message carries. This test compares signals
    // alone, so 0 will do.
    tap::TAP_DEVICES = {taps, keyboard, [] { return std::uint64_t{0}; }, [] { return tap::Clock::now(); }};
    auto [sender, receiver] = hotkey::channel::make_channel<hotkey::listener::SignalMessage>();
    hotkey::listener::HOTKEY_TX.sender = std::move(sender);
    ASSERT_TRUE(tap::install_tap());
    // A desktop's shortcut daemon: a passive grab of Ctrl+Alt+T on the root window.
    const x11::Display daemon{XOpenDisplay(display.c_str())};
    ASSERT_TRUE(daemon);
    // While the grab is active the T press is delivered to the daemon's connection, so the Cancel
    // expected below cannot depend on ordinary key delivery to the tap.
    XGrabKey(daemon.get(), XKeysymToKeycode(daemon.get(), XK_t), ControlMask | Mod1Mask,
             DefaultRootWindow(daemon.get()), True, GrabModeAsync, GrabModeAsync);
    // Requests on separate connections have no fixed order. The sync puts the grab in place before
    // `keys` sends the chord.
    XSync(daemon.get(), False);

    std::vector<HotkeySignal> got;
    // `count` is the total collected since the test began, not the number of new messages. Each
    // poll takes at most one message without blocking, so the main loop keeps running.
    const auto receive = [&](std::size_t count, milliseconds timeout = milliseconds(10'000)) {
        return test_support::pump_until(
            [&] {
                if (auto [received, message] = receiver.receive_for(milliseconds(0)); message) {
                    got.push_back(message->signal);
                }
                return got.size() >= count;
            },
            timeout);
    };
    const auto press = [&](std::initializer_list<KeySym> keys, bool down) {
        for (const KeySym key : keys) {
            key_event(key, down);
        }
    };
    press({XK_Control_L, XK_Alt_L}, true);
    ASSERT_TRUE(receive(1));
    press({XK_Shift_L, XK_Super_L}, true); // modifiers joining: no cancel
    press({XK_Shift_L, XK_Super_L}, false);
    press({XK_t}, true);
    ASSERT_TRUE(receive(2));
    press({XK_t, XK_Alt_L, XK_Control_L}, false);
    receive(3, milliseconds(300)); // the release stops nothing
    EXPECT_EQ(got, (std::vector<HotkeySignal>{HotkeySignal::Start, HotkeySignal::Cancel}));

    // A key already down when the combination completes: no dictation at all.
    press({XK_Right, XK_Control_L, XK_Alt_L}, true);
    // Pumping before the release lets the tap judge the combination while Right is still down.
    receive(3, milliseconds(300));
    press({XK_Alt_L, XK_Control_L, XK_Right}, false);
    receive(3, milliseconds(300));
    EXPECT_EQ(got.size(), 2u);

    // A plain hold afterwards still dictates.
    press({XK_Control_L, XK_Alt_L}, true);
    // Press and release are both queued before the main loop runs again, yet both signals must
    // come: 2 earlier messages plus 2 make 4.
    press({XK_Alt_L, XK_Control_L}, false);
    ASSERT_TRUE(receive(4));
    EXPECT_EQ(got, (std::vector<HotkeySignal>{HotkeySignal::Start, HotkeySignal::Cancel, HotkeySignal::Start,
                                              HotkeySignal::Stop}));
}

TEST_F(XkbTapTest, InstalledTwiceAHoldGivesOneStartAndOneStop) {
    tap::TAP_DEVICES = {taps, keyboard, [] { return std::uint64_t{3}; }, [] { return tap::Clock::now(); }};
    auto [sender, receiver] = hotkey::channel::make_channel<hotkey::listener::SignalMessage>();
    hotkey::listener::HOTKEY_TX.sender = std::move(sender);
    ASSERT_TRUE(tap::install_tap());
    ASSERT_TRUE(tap::install_tap()); // an attempt that timed out, run late

    std::vector<hotkey::listener::SignalMessage> got;
    const auto receive = [&](std::size_t count, milliseconds timeout = milliseconds(10'000)) {
        return test_support::pump_until(
            [&] {
                auto [received, message] = receiver.receive_for(milliseconds(0));
                // Whole messages are kept here, because the number beside the signal is compared
                // too.
                if (message) {
                    got.push_back(*message);
                }
                return got.size() >= count;
            },
            timeout);
    };
    key_event(XK_Control_L, true);
    key_event(XK_Alt_L, true);
    ASSERT_TRUE(receive(1));
    key_event(XK_Shift_L, true);
    key_event(XK_Shift_L, false);
    // Letting go of one key of the pair ends the hold, so Stop is due while Alt is still down.
    key_event(XK_Control_L, false);
    ASSERT_TRUE(receive(2));
    key_event(XK_Alt_L, false);
    receive(3, milliseconds(300)); // nothing more may come
    // A second live tap would show up as extra messages. Start carries the 3 given in TAP_DEVICES,
    // while Stop has its default number.
    EXPECT_EQ(got, (std::vector<hotkey::listener::SignalMessage>{{HotkeySignal::Start, 3}, {HotkeySignal::Stop}}));
}

} // namespace
