// Capture through a private PulseAudio whose microphone is a pipe source fed with espeak-ng speech at
// real-time pace.

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "audio/capture.hpp"
#include "commands/settings_commands.hpp"
#include "microphone.hpp"
#include "platform/linux/desktop.hpp"
#include "platform/linux/pulse_audio.hpp"
#include "support/pulse_server.hpp"

namespace {

namespace capture = audio::capture;
using std::chrono::milliseconds;
using test_support::PipeSourceSpec;

const std::string mic_name = "Mikrofon Ü (pipe)";
// Repeats the name in mic_name literally, so the two have to be changed together.
const std::string not_connected =
    "Audio device error: Microphone 'Mikrofon Ü (pipe)' is not connected. Open settings to choose a microphone.";
const std::string sentence = "the quick brown fox jumps over the lazy dog, then types a letter to the editor";

PipeSourceSpec pipe_source() {
    PipeSourceSpec spec;
    // The description, not an internal source name, is what the application lists and matches. Its
    // non-ASCII letter shows that UTF-8 names come through unchanged.
    spec.description = mic_name;
    spec.rate = 44'100; // not a multiple of 16 kHz: the server has to resample
    // Stereo on purpose: the capture has to arrive as a single channel.
    spec.channels = 2;
    return spec;
}

struct PulseCaptureTest : ::testing::Test {
    // Declared first because input needs the server's address. Destruction runs in reverse, so the
    // held stream and the input go before the server does.
    test_support::PulseServer pulse{pipe_source()};
    platform::PulseAudioInput input{pulse.address()};
    capture::HeldStream held;
    std::shared_ptr<AppState> state = AppState::create();

    // With no name given, the default input is used.
    Result<void> ensure(const std::optional<std::string>& wanted) {
        return capture::ensure_stream(input, held, *state, wanted);
    }
    // Reads only the size under the lock, which suits polling while the capture is still adding
    // samples.
    std::size_t recorded() const {
        return state->samples->with([](const auto& s) { return s.size(); });
    }
};

// The first and last index where the signal rises above a quiet floor.
std::pair<std::size_t, std::size_t> extent(const std::vector<std::int16_t>& s) {
    // These starting values mark a silent signal: nothing passes the threshold, so first is never
    // below last. For {0, 500, -10, -400, 0} the result is {1, 3}.
    std::size_t first = s.size(), last = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (std::abs(s[i]) > 300) {
            first = std::min(first, i);
            last = i;
        }
    }
    return {first, last};
}

// The best normalised correlation of `reference` against `captured`, over small shifts around the onsets.
double best_correlation(const std::vector<std::int16_t>& reference, const std::vector<std::int16_t>& captured) {
    const auto [ref_start, ref_end] = extent(reference);
    const auto [cap_start, cap_end] = extent(captured);
    double best = 0.0;
    // At 16 kHz, 200 samples are 12.5 ms either way, enough to make up for onsets that resampling
    // or the threshold puts slightly apart.
    for (long shift = -200; shift <= 200; ++shift) {
        double dot = 0, rr = 0, cc = 0;
        for (std::size_t i = ref_start; i <= ref_end; ++i) {
            // Signed, because the index can fall before the start: an onset at 100 with shift -200
            // begins at -100. Positions outside the capture count as silence.
            const long j = static_cast<long>(cap_start) + static_cast<long>(i - ref_start) + shift;
            const double r = reference[i];
            const double c = (j >= 0 && j < static_cast<long>(captured.size())) ? captured[j] : 0.0;
            dot += r * c;
            rr += r * r;
            cc += c * c;
        }
        if (rr > 0 && cc > 0) {
            // Dividing by both energies takes loudness out of the result. A perfect copy at half
            // volume has dot = rr/2 and cc = rr/4, which gives exactly 1.
            best = std::max(best, dot / std::sqrt(rr * cc));
        }
    }
    return best;
}

TEST_F(PulseCaptureTest, ListsThePipeMicrophoneByItsDescriptionAndNoMonitor) {
    EXPECT_EQ(commands::settings::list_input_devices_cmd(input), std::vector<std::string>{mic_name});
    EXPECT_TRUE(capture::device_exists(input, mic_name));
    // Names are compared by exact case, so a lower-case spelling is a different device.
    EXPECT_FALSE(capture::device_exists(input, "mikrofon ü (pipe)"));
    auto fallback = input.default_input();
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->name, mic_name);

    // With only the null sink's monitor left, there is no default input: a monitor is no microphone.
    ASSERT_EQ(pulse.pactl({"unload-module", pulse.pipe_module_index()}).exit_code, 0);
    EXPECT_TRUE(commands::settings::list_input_devices_cmd(input).empty());
    EXPECT_FALSE(input.default_input());
    testing::internal::CaptureStderr();
    EXPECT_EQ(ensure(std::nullopt).error().display(), "Audio device error: No default input device found");
    testing::internal::GetCapturedStderr();
}

TEST_F(PulseCaptureTest, CapturesTheSpeechAt16kHzMono) {
    const auto fed = test_support::make_speech(sentence, 44'100, 2);
    const auto reference = test_support::make_speech(sentence, 16'000, 1);
    // The samples are interleaved stereo, so two values make one frame: 441,000 values are 220,500
    // frames, or 5 seconds.
    const double fed_seconds = static_cast<double>(fed.size()) / 2 / 44'100;

    testing::internal::CaptureStderr();
    ASSERT_TRUE(ensure(mic_name));
    // The 16,000 Hz and one channel describe the stream as delivered, not the 44,100 Hz stereo
    // source; the server converts.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[audio] device=\"Mikrofon Ü (pipe)\" format=\"I16\" rate=16000Hz channels=1 stride=1\n");
    EXPECT_TRUE(state->stream_alive->get());
    EXPECT_EQ(state->stream_device.get(), mic_name);

    // Switched on before the feeder starts, so that the onset of the speech falls inside the
    // recording.
    state->is_recording->store(true);
    test_support::PipeFeeder feeder(pulse.fifo(), fed, 44'100, 2);
    ASSERT_TRUE(test_support::wait_until([&] { return feeder.finished(); }, milliseconds(30'000)));
    std::this_thread::sleep_for(milliseconds(300)); // the last fragments
    state->is_recording->store(false);
    const auto captured = state->samples->get();

    // Whatever the source's rate, a second of speech is 16,000 samples.
    const double captured_seconds = static_cast<double>(captured.size()) / 16'000;
    EXPECT_NEAR(captured_seconds, fed_seconds, 0.15) << captured.size() << " samples";
    const auto [ref_first, ref_last] = extent(reference);
    const auto [cap_first, cap_last] = extent(captured);
    ASSERT_LT(cap_first, cap_last);
    // Compares the length of the speech, not its position, since silence before the onset varies.
    // The tolerance of 160 samples is 10 ms.
    EXPECT_NEAR(static_cast<double>(cap_last - cap_first), static_cast<double>(ref_last - ref_first), 160.0);
    EXPECT_GT(best_correlation(reference, captured), 0.9);

    // A second start for the same microphone reuses the running stream.
    ASSERT_TRUE(ensure(mic_name));
    EXPECT_NE(held.stream, nullptr);
}

TEST_F(PulseCaptureTest, UnloadingTheSourceMidStreamMarksTheStreamDead) {
    ASSERT_TRUE(ensure(mic_name));
    state->is_recording->store(true);
    test_support::PipeFeeder feeder(pulse.fifo(), test_support::make_speech(sentence, 44'100, 2), 44'100, 2, true);
    // Waits for half a second of sound, so the source is removed from a stream that is known to be
    // delivering.
    ASSERT_TRUE(test_support::wait_until([&] { return recorded() >= 8'000; }, milliseconds(10'000)));

    // The error arrives on its own time after the unload, so capturing has to begin first.
    testing::internal::CaptureStderr();
    ASSERT_EQ(pulse.pactl({"unload-module", pulse.pipe_module_index()}).exit_code, 0);
    const bool dead = test_support::wait_until([&] { return !state->stream_alive->get(); }, milliseconds(5'000));
    // Taken as soon as the flag falls, so the stream has to log its error before it clears
    // stream_alive. Reading it before the assertion also ends the capture when the test fails.
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(dead);
    EXPECT_EQ(log.rfind("[audio] stream error: ", 0), 0u) << log;
    EXPECT_NE(log.find(" - marking stream dead, will reopen on next recording\n"), std::string::npos) << log;
    EXPECT_GE(recorded(), 8'000u); // the recording keeps what arrived

    testing::internal::CaptureStderr();
    // The dead stream must not be reused. As the named microphone is gone, the call has to fail
    // and not fall back to another device.
    auto next = ensure(mic_name);
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().display(), not_connected);
}

TEST_F(PulseCaptureTest, ALostSoundServerFailsTheStreamAndTheMicrophonePermission) {
    // The desktop asks the same private server for its permission status, so stopping that server
    // changes the answer below.
    auto desktop = platform::make_linux_desktop({.display = std::nullopt, .sound_server = pulse.address()});
    EXPECT_EQ(microphone::authorization_status(*desktop.permissions), microphone::authorized);

    testing::internal::CaptureStderr();
    ASSERT_TRUE(ensure(std::nullopt));
    pulse.stop();
    const bool dead = test_support::wait_until([&] { return !state->stream_alive->get(); }, milliseconds(5'000));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(dead);
    EXPECT_EQ(microphone::authorization_status(*desktop.permissions), microphone::restricted);
    EXPECT_TRUE(commands::settings::list_input_devices_cmd(input).empty());
    testing::internal::CaptureStderr();
    // A lost server gives the same message as a server without a microphone.
    EXPECT_EQ(ensure(std::nullopt).error().display(), "Audio device error: No default input device found");
    testing::internal::GetCapturedStderr();
}

} // namespace
