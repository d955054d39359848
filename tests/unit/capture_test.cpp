/*
 * Follows sound from the raw bytes of a device to the recorded samples. Frames are first mixed
 * down to one channel, then thinned by a whole-number stride and appended to the shared
 * application state while its recording flag is set. The first tests take these steps one by one.
 * The later ones open streams on a fake audio input and check when a stream is reused, replaced or
 * left alone, and the last runs the whole path from device configuration to samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "audio/capture.hpp"
#include "audio/encode.hpp"
#include "dictation.hpp"
#include "fakes/fake_audio_input.hpp"

namespace {

using platform::SampleFormat;
namespace capture = audio::capture;

// Gives the samples as the untyped bytes that the conversion takes, in the byte order of the
// machine. The element type must be one that can be copied byte by byte.
template <typename T> std::vector<std::byte> bytes_of(const std::vector<T>& values) {
    std::vector<std::byte> out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// Leaves the other fields at their defaults, with which a device counts as an input; the fixture
// has to switch that off for the speakers.
platform::AudioDevice device_named(std::string name, std::string id) {
    platform::AudioDevice device;
    device.name = std::move(name);
    device.id = std::move(id);
    return device;
}

// A frame holds one sample per channel, and its mean becomes one 16-bit sample with the fraction
// cut off toward zero. Stereo -3 and 0 average to -1.5 and give -1, where rounding down would give
// -2.
TEST(FrameConversionTest, EachFrameBecomesTheTruncatedChannelMean) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        SampleFormat format;
        std::uint16_t channels;
        std::vector<std::byte> data;
        std::vector<std::int16_t> expected;
    };
    // Floats are clamped to the range -1 to 1 and multiplied by 32767, so 0.5 gives 16383.5 and
    // then 16383, and -1.0 gives -32767, never -32768. Opposite infinities add up to NaN, which
    // becomes 0. Unsigned samples have their middle at 32768, so 32769 becomes 1.
    const std::vector<Case> cases = {
        {"I16 mono is a copy", SampleFormat::I16, 1, bytes_of<std::int16_t>({-32768, 0, 32767}), {-32768, 0, 32767}},
        {"I16 stereo -3 and 0 truncates toward zero",
         SampleFormat::I16,
         2,
         bytes_of<std::int16_t>({-3, 0, 5, 6}),
         {-1, 5}},
        {"U16 silence is 0", SampleFormat::U16, 2, bytes_of<std::uint16_t>({32768, 32768}), {0}},
        {"U16 mono flips the top bit",
         SampleFormat::U16,
         1,
         bytes_of<std::uint16_t>({0, 65535, 32769}),
         {-32768, 32767, 1}},
        {"F32 clamps and scales",
         SampleFormat::F32,
         1,
         bytes_of<float>({1.5f, -1.0f, 0.5f, -2.0f}),
         {32767, -32767, 16383, -32767}},
        {"F32 NaN and infinities are defined",
         SampleFormat::F32,
         1,
         bytes_of<float>({nan, inf, -inf}),
         {0, 32767, -32767}},
        {"F32 stereo with opposite infinities is NaN", SampleFormat::F32, 2, bytes_of<float>({inf, -inf}), {0}},
        {"a partial trailing frame is dropped", SampleFormat::I16, 2, bytes_of<std::int16_t>({4, 6, 8}), {5}},
        {"other formats give nothing", SampleFormat::I32, 1, bytes_of<std::int32_t>({7}), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(capture::convert_frames(c.format, c.channels, c.data), c.expected) << c.what;
    }
}

// The stride is the rate divided by 16000 with the fraction dropped, but at least 1. So 44100
// gives 2.75 and then 2, and rates below 32000 are not thinned at all.
TEST(StrideTest, WholeMultiplesOf16kHzThinExactly) {
    const std::vector<std::pair<std::uint32_t, std::uint64_t>> cases = {
        {8'000, 1}, {16'000, 1}, {24'000, 1}, {32'000, 2}, {44'100, 2}, {48'000, 3}, {96'000, 6}};
    for (const auto& [rate, stride] : cases) {
        EXPECT_EQ(capture::stride_for(rate), stride) << rate;
    }
}

// The test framework builds a new fixture for each test, so the recording flag and the samples
// start fresh each time.
struct PushTest : ::testing::Test {
    std::shared_ptr<AppState> state = AppState::create();
    std::vector<std::int16_t> recorded() const { return state->samples->get(); }
};

TEST_F(PushTest, DiscardsWhileNotRecordingAndAveragesRunsOfTheStride) {
    // The function shares the flag and the sample buffer with the state. That is why it can be
    // made before recording starts and still obey the flag when it is set later.
    auto push = capture::make_push(state->is_recording, state->samples, 3);
    push({1, 2, 3});
    EXPECT_TRUE(recorded().empty());

    state->is_recording->store(true);
    push({3, 3, 3, -1, -2, -4, 7}); // runs (3,3,3), (-1,-2,-4), and a short last run (7)
    // The second run adds up to -7; a third of that is -2.33, which is cut to -2. The last run is
    // divided by its own length of one, not by the stride.
    EXPECT_EQ(recorded(), (std::vector<std::int16_t>{3, -2, 7}));
    push({10, 20}); // nothing carries over between buffers
    EXPECT_EQ(recorded(), (std::vector<std::int16_t>{3, -2, 7, 15}));
}

// The limit counts samples after thinning, so it is tried with a stride that thins and one that
// does not.
TEST_F(PushTest, StopsAppendingAtThirtySeconds) {
    state->is_recording->store(true);
    for (const std::uint64_t stride : {1u, 2u}) {
        // Leaves room for three samples. Ten new ones then overflow it at stride 1, and so do the
        // five averages they make at stride 2, so the buffer has to be cut in the middle of a
        // push.
        state->samples->set(std::vector<std::int16_t>(dictation::max_samples - 3, 0));
        auto push = capture::make_push(state->is_recording, state->samples, stride);
        push(std::vector<std::int16_t>(10, 1));
        auto samples = recorded();
        ASSERT_EQ(samples.size(), dictation::max_samples) << stride;
        EXPECT_EQ(samples.back(), 1);
        // A push into a full buffer must leave the length as it is.
        push({5});
        EXPECT_EQ(recorded().size(), dictation::max_samples);
    }
}

// A recording of exactly the limit passes without a log line; one sample more is cut and logged.
TEST(CapTo30sTest, KeepsTheFirst480000SamplesAndLogsOnlyWhenCutting) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(audio::encode::cap_to_30s(std::vector<float>(480'000, 0.5f)).size(), 480'000u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    std::vector<float> longer(480'001, 0.0f);
    // Marks the last sample that may stay. Finding it at the end of the result proves that the cut
    // is made at the tail and not at the front.
    longer[479'999] = 0.25f;
    testing::internal::CaptureStderr();
    auto capped = audio::encode::cap_to_30s(longer);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[encode] capping audio from 480001 to 480000 samples (30s max)\n");
    ASSERT_EQ(capped.size(), 480'000u);
    EXPECT_EQ(capped.back(), 0.25f);
}

// The held stream and the state live as long as the fixture, so one call to ensure sees what the
// call before it left behind.
struct EnsureStreamTest : ::testing::Test {
    fakes::FakeAudioInput input;
    capture::HeldStream held;
    std::shared_ptr<AppState> state = AppState::create();

    // Two inputs share a name and differ in their id, which shows which of them a lookup by name
    // picks. The default device is missing from the list, so the tests can tell it from a listed
    // one.
    void SetUp() override {
        platform::AudioDevice unnamed;
        unnamed.id = "unnamed";
        platform::AudioDevice speakers = device_named("Speakers", "speakers");
        speakers.supports_input = false;
        input.device_list = {unnamed, speakers, device_named("USB Mic", "usb"), device_named("USB Mic", "usb-2")};
        input.default_device = device_named("Built-in", "builtin");
    }

    // Without a name, the default microphone is wanted.
    Result<void> ensure(std::optional<std::string> wanted) {
        return capture::ensure_stream(input, held, *state, wanted);
    }
};

TEST_F(EnsureStreamTest, DeviceExistsMatchesInputNamesByteForByte) {
    EXPECT_TRUE(capture::device_exists(input, "USB Mic"));
    EXPECT_FALSE(capture::device_exists(input, "usb mic"));
    EXPECT_FALSE(capture::device_exists(input, "USB Mic "));
    EXPECT_FALSE(capture::device_exists(input, "Speakers")); // no input
    // A list that cannot be read counts as the device being absent, not as an error.
    input.enumeration_error = "server gone";
    EXPECT_FALSE(capture::device_exists(input, "USB Mic"));
}

TEST_F(EnsureStreamTest, ReusesALiveStreamForTheSameMicrophoneAndReplacesADeadOne) {
    // The second call must find the first stream alive and build no other, hence the single stream
    // counted below.
    ASSERT_TRUE(ensure(std::nullopt));
    ASSERT_TRUE(ensure(std::nullopt));
    ASSERT_EQ(input.streams.size(), 1u);
    EXPECT_EQ(input.streams[0]->device.id, "builtin");
    EXPECT_TRUE(input.streams[0]->playing);

    testing::internal::CaptureStderr();
    // The error only clears the flag and logs. No stream is opened at this point; that waits for
    // the next call to ensure.
    input.fail("Entity killed");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[audio] stream error: Entity killed - marking stream dead, will reopen on next recording\n");
    EXPECT_FALSE(state->stream_alive->get());

    ASSERT_TRUE(ensure(std::nullopt));
    ASSERT_EQ(input.streams.size(), 2u);
    EXPECT_TRUE(input.streams[0]->released);
    EXPECT_TRUE(state->stream_alive->get());

    // Wanting a named microphone opens its first match even though the default stream is alive.
    ASSERT_TRUE(ensure("USB Mic"));
    ASSERT_EQ(input.streams.size(), 3u);
    EXPECT_EQ(input.streams[2]->device.id, "usb");
    // The list of streams keeps those already released, so this count is what shows that the
    // default stream was let go when the named one took over.
    EXPECT_EQ(input.live_streams(), 1u);
    EXPECT_EQ(state->stream_device.get(), std::optional<std::string>("USB Mic"));
    ASSERT_TRUE(ensure("USB Mic"));
    EXPECT_EQ(input.streams.size(), 3u);
}

// Unlike the later failures in the next test, a missing device clears the alive flag, so the
// stream still held is not reused for the next recording.
TEST_F(EnsureStreamTest, AMissingMicrophoneMarksTheStreamDead) {
    ASSERT_TRUE(ensure(std::nullopt));
    testing::internal::CaptureStderr();
    auto result = ensure("usb mic");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[audio] device 'usb mic' is not connected\n");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(),
              "Audio device error: Microphone 'usb mic' is not connected. Open settings to choose a microphone.");
    EXPECT_FALSE(state->stream_alive->get());
    EXPECT_EQ(input.streams.size(), 1u);
}

// Each row breaks one step of opening a new stream. Whichever step fails, the stream already held
// has to stay open, alive and recorded as the default one.
TEST_F(EnsureStreamTest, FailuresAfterTheReuseCheckLeaveTheOldStreamAsItWas) {
    ASSERT_TRUE(ensure(std::nullopt));
    struct Case {
        const char* expected;
        std::function<void(fakes::FakeAudioInput&)> arrange;
    };
    const std::vector<Case> cases = {
        {"Audio device error: default input config: device busy", [](auto& in) { in.config_error = "device busy"; }},
        {"Audio device error: unsupported sample format: \"I32\"",
         [](auto& in) { in.config.format = SampleFormat::I32; }},
        {"Audio device error: build input stream: no memory", [](auto& in) { in.build_error = "no memory"; }},
        {"Audio device error: stream play: refused", [](auto& in) { in.play_error = "refused"; }},
    };
    for (const auto& c : cases) {
        // A new fake for each row keeps one row's fault out of the next and counts its streams
        // apart from the old one. The held stream and the state are shared across the rows on
        // purpose.
        fakes::FakeAudioInput fresh;
        fresh.device_list = input.device_list;
        c.arrange(fresh);
        testing::internal::CaptureStderr();
        // Naming another microphone than the one in use rules out reuse and forces the attempt to
        // open.
        auto result = capture::ensure_stream(fresh, held, *state, "USB Mic");
        testing::internal::GetCapturedStderr();
        ASSERT_FALSE(result) << c.expected;
        EXPECT_EQ(result.error().display(), c.expected);
        EXPECT_EQ(fresh.live_streams(), 0u) << c.expected; // a stream that failed to play is released
        EXPECT_TRUE(state->stream_alive->get()) << c.expected;
        EXPECT_EQ(state->stream_device.get(), std::nullopt) << c.expected;
        EXPECT_FALSE(input.streams[0]->released) << c.expected;
    }

    // No default input: with microphones listed, the user has one to choose; without, one to connect.
    input.default_device.reset();
    // Without this the default stream would still count as alive and be reused, and the call would
    // succeed without looking for a device.
    state->stream_alive->set(false);
    EXPECT_EQ(ensure(std::nullopt).error().display(),
              "Audio device error: No microphone selected: the sound server has input devices, but none is its "
              "default input");
    input.enumeration_error = "server gone";
    EXPECT_EQ(ensure(std::nullopt).error().display(), "Audio device error: No default input device found");
}

TEST_F(EnsureStreamTest, AStereoFloatDeviceAt48kHzIsMixedAndThinnedByThree) {
    input.config = {48'000, 2, SampleFormat::F32};
    testing::internal::CaptureStderr();
    ASSERT_TRUE(ensure("USB Mic"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[audio] device=\"USB Mic\" format=\"F32\" rate=48000Hz channels=2 stride=3\n");

    // 512 stereo frames mix down to 512 samples, and 512 divided by 3 leaves 170 full runs and 2
    // samples over. Each mean of equal values stays 0.5, which scales to 16383.
    std::vector<float> frames(512 * 2, 0.5f);
    input.deliver_values(frames); // not recording: discarded
    EXPECT_TRUE(state->samples->get().empty());
    state->is_recording->store(true);
    input.deliver_values(frames);
    auto samples = state->samples->get();
    ASSERT_EQ(samples.size(), 171u); // 170 runs of 3 and one of 2
    EXPECT_EQ(samples.front(), 16383);
    EXPECT_EQ(samples.back(), 16383);
}

} // namespace
