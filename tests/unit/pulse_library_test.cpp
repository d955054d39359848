/*
 * Covers loading the PulseAudio client library at run time: the error for a library that cannot be
 * found, and calls through the loaded function table.
 */
#include "platform/linux/pulse_library.hpp"

#include <gtest/gtest.h>

namespace {

TEST(PulseLibraryTest, AMissingLibraryIsNamedInTheError) {
    const auto opened = pulse_library::open("libquillorbant-no-such-pulse.so.0");
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("cannot load libquillorbant-no-such-pulse.so.0"), std::string::npos)
        << opened.error();
}

TEST(PulseLibraryTest, LoadsOnceAndReachesTheLibrary) {
    ASSERT_TRUE(pulse_library::load());
    ASSERT_TRUE(pulse_library::load());
    const pulse_library::Functions& pa = *pulse_library::functions();
    EXPECT_STREQ(pa.strerror(PA_ERR_CONNECTIONREFUSED), "Connection refused");
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 16'000, 1};
    // 16,000 two-byte mono samples make 32,000 bytes a second, so 20 ms take 640.
    EXPECT_EQ(pa.usec_to_bytes(20 * PA_USEC_PER_MSEC, &spec), 640U);
}

} // namespace
