// The hotkey's state machine driven through a fake tap, with the hardware state and the verifier's clock in the
// test's hands: every signal, its order and the moment it comes are checked exactly.

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "fakes/fake_key_tap.hpp"
#include "fakes/fake_keyboard.hpp"
#include "hotkey/listener.hpp"
#include "hotkey/platform.hpp"
#include "support/stderr_capture.hpp"

namespace {

namespace tap = hotkey::listener::platform;
using hotkey::listener::HotkeySignal;
using hotkey::listener::SignalMessage;
using std::chrono::milliseconds;

// A: Alt, C: Ctrl, S: Shift, W: Super (modifiers outside the combination).
std::uint64_t parse_flags(const std::string& keys) {
    // Letters outside the four add nothing, so "-" parses to 0, no modifier held. The order of
    // letters does not matter: "SAC" and "ACS" give the same mask.
    std::uint64_t flags = 0;
    for (const char key : keys) {
        flags |= key == 'A'   ? platform::option_flag
                 : key == 'C' ? platform::command_flag
                 : key == 'S' ? platform::shift_flag
                 : key == 'W' ? platform::other_modifier_flag
                              : 0;
    }
    return flags;
}

// The listener keeps its state in namespace-wide variables, so the fixture's job is to put each of
// them back to a known value and to hand the listener fakes it can drive. The fakes are shared
// with TAP_DEVICES, and the clock and ticket are read back out of this object through lambdas.
struct TapTest : ::testing::Test {
    std::shared_ptr<fakes::FakeKeyTaps> taps = std::make_shared<fakes::FakeKeyTaps>();
    std::shared_ptr<fakes::FakeKeyboard> keyboard = std::make_shared<fakes::FakeKeyboard>();
    // Starts at the clock's epoch and moves only by "wait" steps, so a deadline is hit to the
    // millisecond whatever the machine's speed.
    tap::Clock::time_point now{};
    // Zero stands for no ticket in the text form: taken() then prints a bare "Start".
    std::uint64_t ticket = 0;
    std::optional<hotkey::listener::SignalReceiver> signals;

    // Called by the test framework and again by hand before each case of the sequence test, so it
    // has to undo whatever an earlier case left behind and not just rely on a new fixture object.
    void SetUp() override {
        now = {};
        ticket = 0;
        keyboard->held_flags = 0;
        keyboard->key_down = false;
        tap::PREV_BOTH = false;
        tap::SHORTCUT = false;
        tap::STOP_VERIFY_GEN = 0;
        tap::EVENT_TAP.tap.reset();
        // A verification still queued from the previous case would otherwise be able to run in
        // this one, whose clock starts again at the epoch.
        tap::VERIFY_QUEUE.pending = {};
        // The lambdas read the members at each call, so a "ticket 5" or "wait 80" step takes
        // effect at once, without installing the devices again.
        tap::TAP_DEVICES = {taps, keyboard, [this] { return ticket; }, [this] { return now; }};
        // A new channel for each run: signals left unread in the old one cannot turn up in the
        // next case's checks.
        auto [sender, receiver] = hotkey::channel::make_channel<SignalMessage>();
        set_sender(std::move(sender));
        signals.emplace(std::move(receiver));
        // A failed ASSERT leaves only this function. The framework then skips the test body, but
        // the sequence test's own call would simply go on with its steps.
        ASSERT_TRUE(tap::install_tap());
    }
    // Without a sender later signals are dropped, as the busy-sender test shows. The sequence test
    // reaches this once per case and once more at its end, which is fine because clearing twice
    // changes nothing.
    void TearDown() override { set_sender(std::nullopt); }

    // Under the channel's lock: a verifier thread may be sending.
    static void set_sender(std::optional<hotkey::listener::SignalSender> sender) {
        const std::lock_guard guard(hotkey::listener::HOTKEY_TX.mutex);
        hotkey::listener::HOTKEY_TX.sender = std::move(sender);
    }

    // Everything sent since the last call: "Start", "Start:<ticket>" or "Stop", space-separated.
    std::string taken() {
        std::string out;
        for (;;) {
            // A wait of zero takes just what has already arrived. A test that sends from another
            // thread must therefore join it first, or wait with a longer timeout of its own.
            auto [received, message] = signals->receive_for(milliseconds(0));
            if (received != hotkey::channel::Received::Value) {
                return out;
            }
            out += out.empty() ? "" : " ";
            if (message->signal == HotkeySignal::Stop) {
                out += "Stop";
            } else if (message->signal == HotkeySignal::Cancel) {
                out += "Cancel";
            } else {
                // The ticket is printed only when it is not zero, so "=Start" also checks that no
                // ticket was attached, while "=Start:5" demands exactly that one.
                out += message->start_ticket ? "Start:" + std::to_string(message->start_ticket) : "Start";
            }
        }
    }

    // One step of a sequence: "hw AC" sets the hardware, "ev A" delivers a flags event ("-": no modifier),
    // "wait 80" moves the clock and runs what is due, "watchdog", "disabled", "install", "ticket 5",
    // "taps 1" checks how many taps deliver, "key" delivers the press of a key that is not a modifier, "held T"
    // / "held -" has such a key down or not on the hardware, and "=Start Stop" checks the signals since the last
    // check.
    void run(const std::string& step) {
        // Handled before the split into words, since the expected list may hold spaces: "=Start
        // Stop" would otherwise be cut into a verb and one argument. A bare "=" expects that
        // nothing was sent.
        if (step[0] == '=') {
            EXPECT_EQ(taken(), step.substr(1)) << "at " << step;
            return;
        }
        // A step of one word leaves the argument empty, which is how a plain "disabled" comes to
        // mean the timeout kind and "disabled input" the other.
        std::istringstream in(step);
        std::string verb, arg;
        in >> verb >> arg;
        if (verb == "hw") {
            keyboard->held_flags = parse_flags(arg);
        } else if (verb == "ev") {
            // The event's flags are independent of the hardware's. "hw AC" followed by "ev A" is
            // thus an event that claims a release while both keys are still down, the case the
            // verifier exists for.
            taps->deliver({platform::flags_changed_event, parse_flags(arg)});
        } else if (verb == "wait") {
            // The clock moves first, then the due verifications run on this thread, so a deadline
            // that falls exactly on the new time counts: "wait 79" and "wait 1" together reach one
            // set 80 ms ahead.
            now += milliseconds(std::stoi(arg));
            tap::verify_due();
        } else if (verb == "watchdog") {
            tap::tap_watchdog();
        } else if (verb == "disabled") {
            taps->deliver({arg == "input" ? platform::tap_disabled_by_user_input : platform::tap_disabled_by_timeout});
        } else if (verb == "install") {
            ASSERT_TRUE(tap::install_tap());
        } else if (verb == "ticket") {
            ticket = std::stoull(arg);
        } else if (verb == "key") {
            taps->deliver({platform::key_down_event});
        } else if (verb == "held") {
            keyboard->key_down = arg != "-";
        } else if (verb == "taps") {
            EXPECT_EQ(taps->live_taps(), std::stoi(arg));
        } else {
            // A misspelt step fails the test instead of being passed over, which would let a
            // sequence succeed without doing what it says.
            FAIL() << "unknown step " << step;
        }
    }
};

TEST_F(TapTest, SequencesGiveExactlyTheirSignals) {
    struct Case {
        std::string name;
        std::vector<std::string> steps;
    };
    // How to read the timings, for the second suspected release: "ev A" at 0 ms asks for a check
    // at 80, "ev C" at 40 ms for one at 120. At 80 ms the keys are already up, yet nothing is sent
    // because a newer check has replaced the first; the Stop comes at 120. In the stale case the
    // same rule protects a new hold, and the watchdog has to end it.
    const std::vector<Case> cases = {
        {"Alt then Ctrl, Alt released first",
         {"hw A", "ev A", "=", "hw AC", "ev AC", "=Start", "hw C", "ev C", "=Stop", "hw -", "ev -", "="}},
        {"Ctrl then Alt, Ctrl released first", {"hw C", "ev C", "hw AC", "ev AC", "=Start", "hw A", "ev A", "=Stop"}},
        {"Shift and repeated events while held change nothing",
         {"hw AC", "ev AC", "=Start", "hw ACS", "ev ACS", "ev ACS", "hw AC", "ev AC", "ev AC", "=", "hw -", "ev -",
          "=Stop"}},
        {"Shift held first still counts", {"hw S", "ev S", "hw SAC", "ev SAC", "=Start", "hw S", "ev S", "=Stop"}},
        {"one modifier alone is no combination", {"hw A", "ev A", "hw AS", "ev AS", "hw -", "ev -", "="}},
        {"the Start carries the ticket of its press",
         {"ticket 5", "hw AC", "ev AC", "ticket 6", "=Start:5", "hw -", "ev -", "=Stop"}},
        {"suspected release confirmed after 80 ms",
         {"hw AC", "ev AC", "=Start", "ev A", "wait 79", "=", "hw -", "wait 1", "=Stop", "wait 200", "="}},
        {"suspected release refuted: the dictation goes on until the real release",
         {"hw AC", "ev AC", "=Start", "ev A", "wait 80", "=", "wait 500", "=", "hw -", "ev -", "=Stop"}},
        {"a second suspected release: only the newer verification acts",
         {"hw AC", "ev AC", "=Start", "ev A", "wait 40", "ev C", "hw -", "wait 40", "=", "wait 40", "=Stop"}},
        {"the real release before the verification: one Stop",
         {"hw AC", "ev AC", "=Start", "ev A", "hw -", "ev -", "=Stop", "wait 80", "="}},
        {"release and new press inside the verification's 80 ms",
         {"hw AC", "ev AC", "ev A", "hw -", "ev -", "hw AC", "ev AC", "=Start Stop Start", "wait 80", "=", "hw -",
          "ev -", "=Stop"}},
        {"pressed again while a verification is pending",
         {"hw AC", "ev AC", "=Start", "ev A", "ev AC", "wait 80", "=", "hw -", "ev -", "=Stop"}},
        {"quick taps",
         {"hw AC", "ev AC", "hw -", "ev -", "hw AC", "ev AC", "hw -", "ev -", "hw AC", "ev AC", "hw -", "ev -",
          "=Start Stop Start Stop Start Stop"}},
        {"watchdog: a release whose event never came",
         {"hw AC", "ev AC", "=Start", "watchdog", "=", "hw -", "watchdog", "=Stop", "watchdog", "ev -", "="}},
        {"watchdog and verifier on one release: one Stop",
         {"hw AC", "ev AC", "=Start", "ev A", "hw -", "watchdog", "=Stop", "wait 80", "=", "ev -", "="}},
        {"disabled while held and released meanwhile: Stop at re-enable",
         {"hw AC", "ev AC", "=Start", "hw -", "disabled", "=Stop", "watchdog", "ev -", "="}},
        {"disabled by user input while held, still held",
         {"hw AC", "ev AC", "=Start", "disabled input", "=", "hw -", "ev -", "=Stop"}},
        {"pressed while disabled: held without a Start, the release stops",
         {"hw AC", "disabled", "=", "ev AC", "=", "hw -", "ev -", "=Stop"}},
        {"a key during the hold makes it a shortcut: one Cancel, and its release stops nothing",
         {"hw AC", "ev AC", "=Start", "key", "=Cancel", "key", "hw A", "ev A", "hw -", "ev -", "="}},
        {"a key already down when the combination completes: no dictation at all",
         {"held T", "hw C", "ev C", "hw AC", "ev AC", "key", "held -", "hw -", "ev -", "="}},
        {"Shift or Super joining do not cancel; a key pressed with them does",
         {"hw AC", "ev AC", "=Start", "hw ACS", "ev ACS", "hw ACSW", "ev ACSW", "=", "key", "=Cancel", "hw -", "ev -",
          "="}},
        {"a cancel, then a clean hold dictates",
         {"hw AC", "ev AC", "key", "hw -", "ev -", "=Start Cancel", "hw AC", "ev AC", "hw -", "ev -", "=Start Stop"}},
        {"a key between two holds changes nothing", {"key", "hw AC", "ev AC", "hw -", "ev -", "key", "=Start Stop"}},
        {"a cancelled hold ends through the verifier, the watchdog or a re-enable without a Stop",
         {"hw AC",         "ev AC", "key",   "ev A", "hw -", "wait 80",
          "=Start Cancel", "hw AC", "ev AC", "key",  "hw -", "watchdog",
          "=Start Cancel", "hw AC", "ev AC", "key",  "hw -", "disabled",
          "=Start Cancel", "hw AC", "ev AC", "hw -", "ev -", "=Start Stop"}},
        {"a stale verification ends nothing: the new hold goes on until its own release",
         {"hw AC", "ev AC", "ev A", "hw -", "ev -", "hw AC", "ev AC", "=Start Stop Start", "hw A", "wait 80", "=",
          "watchdog", "=Stop"}},
        {"installed twice: one tap delivers, once",
         {"install", "taps 1", "hw AC", "ev AC", "=Start", "ev A", "hw -", "wait 80", "=Stop"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins from the same state, so cases can be added, removed or reordered
        // without touching the others.
        SetUp();
        for (const auto& step : c.steps) {
            run(step);
        }
        // Catches anything the listed steps did not account for, so a case may end on its last
        // expected signal and still prove that no second one follows.
        run("=");
        TearDown();
    }
}

TEST_F(TapTest, EventsOfOtherTypesChangeNothing) {
    // Both modifiers are down on the hardware and the first event carries their flags too. A
    // handler that looked at the flags before the event's type would send a Start here.
    keyboard->held_flags = parse_flags("AC");
    taps->deliver({11, parse_flags("AC")}); // a key-up
    taps->deliver({9, 0});
    EXPECT_EQ(taken(), "");
    EXPECT_FALSE(tap::PREV_BOTH);
}

TEST_F(TapTest, LogLinesOfEveryTransition) {
    // Begins after SetUp, so lines written while the tap was installed are not part of the
    // compared text.
    test_support::StderrCapture log;
    // The three holds end in three ways: by an event, by the watchdog and by a re-enable. The two
    // refuted releases come from different keys, hence 0x00080000 and 0x00100000, which together
    // make the 0x00180000 of the full combination. The last disable finds the keys held and so
    // logs no release.
    for (const std::string step :
         {"hw AC", "ev AC", "ev A", "wait 80",  "hw -",  "ev -",  "hw AC", "ev AC",    "ev C",  "wait 80",
          "hw AC", "ev AC", "hw -", "watchdog", "hw AC", "ev AC", "hw -",  "disabled", "hw AC", "disabled input"}) {
        run(step);
    }
    EXPECT_EQ(log.finish(), "[hotkey] combo → Start  (flags=0x00180000)\n"
                            "[hotkey] possible spurious release (event=0x00080000, session=0x00180000) - verifying…\n"
                            "[hotkey] deferred: modifiers still held - spurious release\n"
                            "[hotkey] combo → Stop  (flags=0x00000000)\n"
                            "[hotkey] combo → Start  (flags=0x00180000)\n"
                            "[hotkey] possible spurious release (event=0x00100000, session=0x00180000) - verifying…\n"
                            "[hotkey] deferred: modifiers still held - spurious release\n"
                            "[hotkey] watchdog: session released → Stop\n"
                            "[hotkey] combo → Start  (flags=0x00180000)\n"
                            "[hotkey] tap disabled (type=0xfffffffe) - re-enabling\n"
                            "[hotkey] re-enabled: session released → Stop\n"
                            "[hotkey] tap disabled (type=0xffffffff) - re-enabling\n");
    EXPECT_EQ(taken(), "Start Stop Start Stop Start Stop");
}

TEST_F(TapTest, RecoveryEnablesTheStoredTapAgain) {
    run("watchdog");
    run("disabled");
    EXPECT_EQ(taps->taps.back()->enables, 2);
    // A tap whose lock is held elsewhere is left for the next run.
    std::lock_guard held(tap::EVENT_TAP.mutex);
    // The attempt comes from another thread because this one owns the lock, and a plain mutex must
    // not be tried again by its owner. The join also shows that the call gives up instead of
    // waiting: it would hang otherwise.
    std::thread([] { tap::reenable_tap(); }).join();
    EXPECT_EQ(taps->taps.back()->enables, 2);
}

TEST_F(TapTest, ATapThatCannotBeMadeIsNotStored) {
    const std::vector<std::pair<platform::TapFailure, std::string>> cases = {
        {platform::TapFailure::NoTap, "[hotkey] CGEventTapCreate returned null (accessibility denied?)\n"},
        {platform::TapFailure::NoLoopSource, "[hotkey] CFMachPortCreateRunLoopSource returned null\n"},
    };
    for (const auto& [failure, line] : cases) {
        // SetUp has already stored a working tap. It is cleared so that the null check below
        // speaks of this failed install and not of the earlier one.
        tap::EVENT_TAP.tap.reset();
        taps->failure = failure;
        test_support::StderrCapture log;
        EXPECT_FALSE(tap::install_tap());
        EXPECT_EQ(log.finish(), line);
        EXPECT_EQ(tap::EVENT_TAP.tap, nullptr);
    }
}

TEST_F(TapTest, UnreadableHardwareCountsAsReleased) {
    run("hw AC");
    run("ev AC");
    // The flags stay at both keys held, so only the failed read can explain what follows: the
    // partial event gives a Stop at once, with no 80 ms verification in between.
    keyboard->read_error = "display gone";
    run("ev A");
    EXPECT_EQ(taken(), "Start Stop");
}

TEST_F(TapTest, SignalsWaitForABusySenderAndAreDroppedOnlyWithoutOne) {
    std::thread sender;
    {
        std::lock_guard busy(hotkey::listener::HOTKEY_TX.mutex);
        sender = std::thread([] { hotkey::listener::send_signal({HotkeySignal::Stop}); });
        // Gives the thread time to reach the lock while it is still held. Should it start later
        // than that, the signal is sent all the same and the checks still hold.
        std::this_thread::sleep_for(milliseconds(20));
    }
    // Joined before the check, because taken() does not wait for a signal that is still on its
    // way.
    sender.join();
    EXPECT_EQ(taken(), "Stop");

    hotkey::listener::HOTKEY_TX.sender.reset();
    hotkey::listener::send_signal({HotkeySignal::Start});
    EXPECT_EQ(taken(), "");
}

TEST_F(TapTest, TheVerifierThreadRunsAVerificationAtItsDeadline) {
    // The fixture's clock stands still unless a step moves it, so a thread waiting for a deadline
    // needs the real one. It is put in place before the verifier starts.
    tap::TAP_DEVICES.now = [] { return tap::Clock::now(); };
    tap::start_verifier();
    run("hw AC");
    run("ev AC");
    run("ev A");
    // Released after the partial event but within its 80 ms, so the verification finds nothing
    // held when it runs and sends the Stop. No flags event reports this release.
    run("hw -");
    // Ten seconds is only the limit for a slow machine; a signal that arrives sooner ends the
    // wait.
    auto [received, message] = signals->receive_for(milliseconds(10'000));
    ASSERT_EQ(received, hotkey::channel::Received::Value);
    EXPECT_EQ(message->signal, HotkeySignal::Start);
    std::tie(received, message) = signals->receive_for(milliseconds(10'000));
    ASSERT_EQ(received, hotkey::channel::Received::Value);
    EXPECT_EQ(message->signal, HotkeySignal::Stop);
}

} // namespace
